// The settings dialog: forge accounts, this repository's identity, and the appearance.
import { useState } from "react";
import type { IdentityDto } from "../bridge/records";
import { Dialog } from "../primitives";
import type { DiffOptions, Theme } from "../session";
import { AccountsSettings } from "./AccountsSettings";
import { AppearanceSettings, IdentitySettings } from "./IdentityAppearance";
import { SETTINGS_SECTIONS, type SettingsSection } from "./settingsModel";
import "./settings.css";

export interface SettingsDialogProps {
  path: string;
  identity: IdentityDto | null;
  theme: Theme;
  diffOptions: DiffOptions;
  texture: boolean;
  onSaveIdentity: (name: string, email: string) => void;
  onClearIdentity: () => void;
  onSetTheme: (theme: Theme) => void;
  onSetDiffOptions: (options: DiffOptions) => void;
  onSetTexture: (on: boolean) => void;
  onClose: () => void;
  onOpenRepository: (path: string) => void;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const [section, setSection] = useState<SettingsSection["id"]>("accounts");
  return (
    <Dialog title="Settings" wide onClose={props.onClose}>
      <div className="settings">
        <nav className="settings-nav" aria-label="Settings sections">
          {SETTINGS_SECTIONS.map((s) => (
            <button
              key={s.id}
              type="button"
              className={`settings-tab${section === s.id ? " on" : ""}`}
              aria-current={section === s.id ? "page" : undefined}
              onClick={() => setSection(s.id)}
            >
              {s.label}
            </button>
          ))}
        </nav>
        <div className="settings-pane">
          {section === "accounts" && <AccountsSettings path={props.path} onOpenRepository={props.onOpenRepository} />}
          {section === "identity" && (
            <IdentitySettings identity={props.identity} onSave={props.onSaveIdentity} onClear={props.onClearIdentity} />
          )}
          {section === "appearance" && (
            <AppearanceSettings
              theme={props.theme}
              diffOptions={props.diffOptions}
              texture={props.texture}
              onSetTheme={props.onSetTheme}
              onSetDiffOptions={props.onSetDiffOptions}
              onSetTexture={props.onSetTexture}
            />
          )}
        </div>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button primary" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
