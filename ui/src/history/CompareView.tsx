// Placeholder until the compare view lands.
import type { CompareFileDto, FileDiffDto } from "../bridge/records";

export interface CompareViewProps {
  from: string;
  to: string;
  files: CompareFileDto[];
  selected: string | null;
  diff: FileDiffDto | null;
  error: string | null;
  busy: boolean;
  suggestions: string[];
  onFrom: (from: string) => void;
  onTo: (to: string) => void;
  onSwap: () => void;
  onSelect: (file: string) => void;
  onClose: () => void;
}

export function CompareView({ from, to, files, onClose }: CompareViewProps) {
  return (
    <div className="placeholder">
      Compare {from} … {to}: {files.length} files
      <button type="button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
