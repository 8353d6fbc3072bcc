// Placeholder until the command palette lands.
import type { RemoteDto, StacksDto, StashDto, WorktreeDto } from "../bridge/records";
import type { PaletteActions } from "../workspace/types";

export interface PaletteCommand {
  id: string;
  group: string;
  label: string;
  detail?: string;
  shortcut?: string;
  danger?: boolean;
  run: () => void;
}

export interface PaletteInput {
  worktrees: WorktreeDto[];
  remotes: RemoteDto[];
  stacks: StacksDto | null;
  stashes: StashDto[];
  head: string | null;
  changedCount: number;
  stagedCount: number;
  on: PaletteActions;
}

export function buildPaletteCommands(_input: PaletteInput): PaletteCommand[] {
  return [];
}
