// Placeholder until the file pane lands.
import type { BlameChunkDto, FileDiffDto, HistoryEntryDto } from "../bridge/records";
import type { DiffOptions } from "../session";
import type { FilePane as FilePaneKind } from "../workspace/types";

export interface FilePaneProps {
  file: string;
  pane: FilePaneKind;
  onPane: (pane: FilePaneKind) => void;
  diff: FileDiffDto | null;
  diffError: string | null;
  blame: BlameChunkDto[] | null;
  history: HistoryEntryDto[] | null;
  paneError: string | null;
  selected: string | null;
  options: DiffOptions;
  onOptions: (options: DiffOptions) => void;
  onSelectCommit: (id: string) => void;
  onClose: () => void;
}

export function FilePane({ file, onClose }: FilePaneProps) {
  return (
    <div className="placeholder file-pane">
      {file}
      <button type="button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
