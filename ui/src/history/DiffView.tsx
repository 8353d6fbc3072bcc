// Placeholder until the diff view lands.
import type { FileDiffDto } from "../bridge/records";
import type { DiffOptions } from "../session";

export interface DiffViewProps {
  diff: FileDiffDto;
  staged: boolean;
  busy: boolean;
  options?: DiffOptions;
  onStageHunk?: (header: string, stage: boolean) => void;
  onStageLines?: (header: string, lines: number[], stage: boolean) => void;
}

export function DiffView({ diff }: DiffViewProps) {
  return (
    <div className="placeholder">
      {diff.hunks.map((h) => (
        <pre key={h.header}>{[h.header, ...h.lines.map((l) => l.origin + l.content)].join("\n")}</pre>
      ))}
    </div>
  );
}
