// Sets or clears the name and email of this repository's own configuration.
import { useState } from "react";
import type { IdentityDto } from "../bridge/records";
import { Dialog } from "../primitives";
import { identityFields } from "./logic";
import "./dialogs.css";

export function IdentityDialog({
  identity,
  onSave,
  onClear,
  onClose,
}: {
  identity: IdentityDto | null;
  // A promise that resolves to false (nothing was saved) keeps the dialog open with what was typed.
  onSave: (name: string, email: string) => void | Promise<boolean | void>;
  onClear: () => void;
  onClose: () => void;
}) {
  const initial = identityFields(identity);
  const [name, setName] = useState(initial.name);
  const [email, setEmail] = useState(initial.email);
  const [saving, setSaving] = useState(false);
  const source = identity?.source ?? "unset";
  const local = source === "local";
  const ready = name.trim() !== "" && email.trim() !== "";

  const save = async () => {
    if (!ready || saving) return;
    setSaving(true);
    const outcome = await onSave(name.trim(), email.trim());
    setSaving(false);
    if (outcome !== false) onClose();
  };

  return (
    <Dialog title="Identity for this repository" onClose={onClose}>
      <p className="dialog-body">
        {source === "unset"
          ? "git has no name or email anywhere, so committing will fail. Set one here for this repository, or run git config --global to set it for all of them."
          : local
            ? "This repository has its own identity. Clearing it falls back to your global config."
            : `Inherited from your global config${identity?.email ? ` as ${identity.email}` : ""}. Setting one here changes this repository only.`}
      </p>
      <form
        className="identity-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className="field-label">
          Name
          <input
            type="text"
            value={name}
            placeholder={local ? undefined : identity?.name || "Your name"}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="field-label">
          Email
          <input
            type="email"
            value={email}
            placeholder={local ? undefined : identity?.email || "you@example.com"}
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
        <div className="dialog-actions">
          {local && (
            <button
              type="button"
              className="button"
              onClick={() => {
                onClear();
                onClose();
              }}
            >
              Use my global identity
            </button>
          )}
          <span className="dialog-spacer" />
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={!ready || saving}>
            Set for this repository
          </button>
        </div>
      </form>
    </Dialog>
  );
}
