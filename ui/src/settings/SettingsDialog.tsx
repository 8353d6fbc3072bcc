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
  repoPath: string;
  identity: IdentityDto | null;
  theme: Theme;
  diffOptions: DiffOptions;
  texture: boolean;
  onSaveIdentity: (name: string, email: string) => void;
  onClearIdentity: () => void;
  onTheme: (theme: Theme) => void;
  onDiffOptions: (options: DiffOptions) => void;
  onTexture: (on: boolean) => void;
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
          {section === "accounts" && <AccountsSettings path={props.repoPath} onOpenRepository={props.onOpenRepository} />}
          {section === "identity" && (
            <IdentitySettings identity={props.identity} onSave={props.onSaveIdentity} onClear={props.onClearIdentity} />
          )}
          {section === "appearance" && (
            <AppearanceSettings
              theme={props.theme}
              diffOptions={props.diffOptions}
              texture={props.texture}
              onSetTheme={props.onTheme}
              onSetDiffOptions={props.onDiffOptions}
              onSetTexture={props.onTexture}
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
