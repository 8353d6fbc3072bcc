// Placeholder until the repository tree lands.
import type {
  RemoteBranchDto,
  RemoteDto,
  StacksDto,
  StashDto,
  SubmoduleDto,
  TagDto,
  TrackingDto,
  WorktreeDto,
} from "../bridge/records";
import type { MenuCallback } from "../workspace/types";

export type TreeGrouping = "stack" | "category";

export interface RepositoryTreeProps {
  grouping: TreeGrouping;
  onGrouping: (grouping: TreeGrouping) => void;
  repoPath: string;
  stacks: StacksDto;
  tracking: Map<string, TrackingDto>;
  remotes: RemoteDto[];
  remoteBranches: RemoteBranchDto[];
  tags: TagDto[];
  stashes: StashDto[];
  worktrees: WorktreeDto[];
  submodules: SubmoduleDto[];
  selected: string | null;
  head: string | null;
  onSelect: (key: string) => void;
  onCheckout: (name: string) => void;
  onTrack: (remote: string, name: string) => void;
  onOpenWorktree: (path: string) => void;
  onPopStash: (index: number) => void;
  onUpdateSubmodule: (name: string) => void;
  onSelectCommit: (id: string) => void;
  onMenu: MenuCallback;
  onDropBranch?: (dragged: string, onto: string) => void;
}

export function RepositoryTree({ stacks, head, onSelect, onCheckout }: RepositoryTreeProps) {
  return (
    <div className="placeholder tree">
      {stacks.branches.map((b) => (
        <div key={b.name} className="branch-row">
          <button type="button" className="branch" onClick={() => onSelect(b.name)}>
            {b.name}
          </button>
          {b.name !== head && (
            <button type="button" className="checkout" aria-label={`Check out ${b.name}`} onClick={() => onCheckout(b.name)}>
              ↪
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
