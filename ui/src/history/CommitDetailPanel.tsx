// Placeholder until the commit detail lands.
import type { CommitDetailDto } from "../bridge/records";
import type { MenuCallback } from "../workspace/types";

export interface CommitDetailPanelProps {
  repoPath: string;
  commit: CommitDetailDto;
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
  onVisit: (id: string) => void;
  onCompare: (id: string) => void;
  onCopy: (text: string, message: string) => void;
  onMenu: MenuCallback;
  onEditNote: (id: string, namespace: string, message: string) => Promise<void>;
  busy: boolean;
}

export function CommitDetailPanel({ commit, onSelectFile }: CommitDetailPanelProps) {
  return (
    <div className="placeholder detail">
      <h2>{commit.summary}</h2>
      {commit.files.map((f) => (
        <button key={f.path} type="button" onClick={() => onSelectFile(f.path)}>
          {f.path}
        </button>
      ))}
    </div>
  );
}
