// Two sections of the settings dialog: this repository's commit identity, and how the window
// looks. Both only report the user's choices; the workspace runs the commands and keeps the
// preferences.
import { useState } from "react";
import type { IdentityDto } from "../bridge/records";
import type { DiffOptions, Theme } from "../session";
import { DIFF_CHOICES, THEME_CHOICES } from "./settingsModel";

export interface IdentitySettingsProps {
  identity: IdentityDto | null;
  onSave: (name: string, email: string) => void;
  onClear: () => void;
}

export function identityLead(identity: IdentityDto | null): string {
  if (identity?.source === "unset") {
    return "git has no name or email anywhere, so committing will fail. Set one here for this repository, or run git config --global to set it everywhere.";
  }
  if (identity?.source === "local") {
    return "This repository has its own identity. Clearing it falls back to your global config.";
  }
  const email = identity?.email;
  return `Inherited from your global config${email ? ` as ${email}` : ""}. Setting one here changes this repository only.`;
}

export function IdentitySettings({ identity, onSave, onClear }: IdentitySettingsProps) {
  const local = identity?.source === "local";
  // Filled once, when the section opens; later reads of the identity do not overwrite typing.
  const [name, setName] = useState(local ? (identity?.name ?? "") : "");
  const [email, setEmail] = useState(local ? (identity?.email ?? "") : "");
  const ready = name.trim() !== "" && email.trim() !== "";
  return (
    <form
      className="identity-settings"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) onSave(name.trim(), email.trim());
      }}
    >
      <p className="settings-lead">{identityLead(identity)}</p>
      <label className="field-label">
        Name
        <input value={name} placeholder={local ? "" : (identity?.name ?? "")} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field-label">
        Email
        <input
          value={email}
          placeholder={local ? "" : (identity?.email ?? "")}
          onChange={(e) => setEmail(e.target.value)}
        />
      </label>
      <div className="settings-actions">
        {local && (
          <button type="button" className="button danger" onClick={onClear}>
            Use the global one
          </button>
        )}
        <button type="submit" className="button primary" disabled={!ready}>
          Set for this repository
        </button>
      </div>
    </form>
  );
}

export interface AppearanceSettingsProps {
  theme: Theme;
  diffOptions: DiffOptions;
  texture: boolean;
  onSetTheme: (theme: Theme) => void;
  onSetDiffOptions: (options: DiffOptions) => void;
  onSetTexture: (on: boolean) => void;
}

export function AppearanceSettings({
  theme,
  diffOptions,
  texture,
  onSetTheme,
  onSetDiffOptions,
  onSetTexture,
}: AppearanceSettingsProps) {
  return (
    <div className="appearance-settings">
      <p className="settings-lead">Theme</p>
      <div className="choices" role="radiogroup" aria-label="Theme">
        {THEME_CHOICES.map((choice) => (
          <label key={choice.id} className={`choice${theme === choice.id ? " on" : ""}`}>
            <input
              type="radio"
              name="theme"
              checked={theme === choice.id}
              onChange={() => onSetTheme(choice.id)}
            />
            <span className="choice-text">
              <span className="choice-label">{choice.label}</span>
              <span className="choice-what">{choice.what}</span>
            </span>
          </label>
        ))}
      </div>
      <p className="settings-lead spaced">Background</p>
      <div className="choices">
        <label className={`choice${texture ? " on" : ""}`}>
          <input type="checkbox" checked={texture} onChange={(e) => onSetTexture(e.target.checked)} />
          <span className="choice-text">
            <span className="choice-label">Kana behind the window</span>
            <span className="choice-what">Dim, and stopped when the window is not focused.</span>
          </span>
        </label>
      </div>
      <p className="settings-lead spaced">
        Diffs — what a file opens as. The controls above a diff still change the one you are looking at.
      </p>
      <div className="choices">
        {DIFF_CHOICES.map((choice) => {
          const ticked = choice.ticked(diffOptions);
          return (
            <label key={choice.label} className={`choice${ticked ? " on" : ""}`}>
              <input
                type="checkbox"
                checked={ticked}
                onChange={(e) => onSetDiffOptions(choice.write(diffOptions, e.target.checked))}
              />
              <span className="choice-text">
                <span className="choice-label">{choice.label}</span>
                <span className="choice-what">{choice.what}</span>
              </span>
            </label>
          );
        })}
      </div>
    </div>
  );
}
