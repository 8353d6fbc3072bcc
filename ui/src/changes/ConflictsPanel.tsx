// Placeholder until the conflicts panel lands.
import type { ConflictsDto, ResolveSide } from "../bridge/records";

export interface ConflictsPanelProps {
  repoPath: string;
  state: ConflictsDto;
  busy: boolean;
  onResolve: (file: string, side: ResolveSide) => void;
  onResolveRegions: (file: string, content: string) => void;
  onAbort: () => void;
  onFinish: () => void;
  onContinue?: () => void;
  onSkip?: () => void;
}

export function ConflictsPanel({ state, onAbort, busy }: ConflictsPanelProps) {
  return (
    <div className="placeholder conflicts-panel" aria-label="Conflicts">
      <p>
        {state.operation}: {state.files.length} conflicted
      </p>
      <ul>
        {state.files.map((f) => (
          <li key={f.path}>{f.path}</li>
        ))}
      </ul>
      <button type="button" className="button" disabled={busy} onClick={onAbort}>
        Abort
      </button>
    </div>
  );
}
