// Placeholder until the changes list lands.
import type { IdentityDto, SigningFormat, StatusEntryDto } from "../bridge/records";
import type { ChangesSelection, HeadMessage, MenuCallback } from "../workspace/types";

export interface ChangesListProps {
  entries: StatusEntryDto[];
  selection: ChangesSelection | null;
  busy: boolean;
  identity: IdentityDto | null;
  headMessage: HeadMessage | null;
  signing: SigningFormat;
  onSelect: (selection: ChangesSelection) => void;
  onStage: (file: string) => void;
  onUnstage: (file: string) => void;
  onDiscard: (file: string) => void;
  onCommit: (message: string, options: { amend: boolean }) => Promise<boolean> | void;
  onFixIdentity: () => void;
  onMenu: MenuCallback;
}

export function ChangesList({ entries, onSelect }: ChangesListProps) {
  return (
    <div className="placeholder changes-list">
      {entries.map((e) => (
        <button key={e.path} type="button" onClick={() => onSelect({ file: e.path, staged: e.staged !== null && e.unstaged === null })}>
          {e.path}
        </button>
      ))}
    </div>
  );
}
