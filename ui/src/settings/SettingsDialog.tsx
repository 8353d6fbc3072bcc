// Placeholder until the settings land.
import type { IdentityDto } from "../bridge/records";
import { Dialog } from "../primitives";
import type { DiffOptions, Theme } from "../session";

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
  onTexture: (texture: boolean) => void;
  onOpenRepository: (path: string) => void;
  onClose: () => void;
}

export function SettingsDialog({ onClose }: SettingsDialogProps) {
  return (
    <Dialog title="Settings" onClose={onClose} wide>
      <div className="placeholder settings" />
    </Dialog>
  );
}
