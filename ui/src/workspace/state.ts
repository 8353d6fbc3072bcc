// The workspace's state, held in one store (./store) outside React: the tabs and the shown
// repository, the answers of every read (./queries), the selection, the view, the dialog and the
// preferences. The rules that tie pieces together are pure functions here.
import type { OpenedRepoDto, PullRequest, StatusEntryDto } from "../bridge/records";
import {
  readDiffOptions,
  readRecentRepos,
  readTexture,
  readTheme,
  readTreeGrouping,
  type DiffOptions,
  type Theme,
} from "../session";
import type { RecentRepository } from "./logic";
import type { Answer } from "./queries";
import { queryKey } from "./queries";
import type { ChangesSelection, FilePane, OpenDialog, RepoTab, ViewMode } from "./types";

export interface WorkspaceState {
  // Every answer, by query key.
  answers: Readonly<Record<string, Answer<unknown>>>;
  tabs: RepoTab[];
  active: number;
  // The summary's path of the repository shown, or none (the welcome screen).
  shown: string | null;
  busy: boolean;
  selectedCommit: string | null;
  selectedBranch: string | null;
  changesSelection: ChangesSelection | null;
  view: ViewMode;
  commitFile: string | null;
  filePane: FilePane;
  compareFrom: string;
  compareTo: string;
  // The comparison read: the fields as they stood 250 ms after the last keystroke.
  compared: { from: string; to: string } | null;
  compareFile: string | null;
  changeRequests: PullRequest[];
  changeRequestsError: string | null;
  openedChangeRequest: PullRequest | null;
  pendingChangeRequest: number | null;
  searchQuery: string | null;
  // Raised each time the search is asked for, so that its field takes the focus again.
  searchFocus: number;
  paletteOpen: boolean;
  dialog: OpenDialog | null;
  theme: Theme;
  texture: boolean;
  diffOptions: DiffOptions;
  treeGrouping: "stack" | "category";
  recent: RecentRepository[];
}

export function initialState(): WorkspaceState {
  return {
    answers: {},
    tabs: [],
    active: 0,
    shown: null,
    busy: false,
    selectedCommit: null,
    selectedBranch: null,
    changesSelection: null,
    view: "history",
    commitFile: null,
    filePane: "diff",
    compareFrom: "",
    compareTo: "",
    compared: null,
    compareFile: null,
    changeRequests: [],
    changeRequestsError: null,
    openedChangeRequest: null,
    pendingChangeRequest: null,
    searchQuery: null,
    searchFocus: 0,
    paletteOpen: false,
    dialog: null,
    theme: readTheme(),
    texture: readTexture(),
    diffOptions: readDiffOptions(),
    treeGrouping: readTreeGrouping(),
    recent: readRecentRepos(),
  };
}

// The summary of the shown repository: the answer of its `open_repository` read.
export function shownSummary(state: WorkspaceState): OpenedRepoDto | null {
  if (state.shown === null) return null;
  const answer = state.answers[queryKey("open_repository", state.shown, [])];
  return answer?.ok ? (answer.data as OpenedRepoDto) : null;
}

// The changes selection after the working tree or the view changed: dropped when its file no
// longer has a change on its side; in the changes view with none, the first staged file, else
// the first unstaged one. Answers the selection unchanged (the same object) when it stands.
export function settleChangesSelection(
  selection: ChangesSelection | null,
  entries: readonly StatusEntryDto[] | undefined,
  view: ViewMode,
): ChangesSelection | null {
  if (entries === undefined) return selection;
  if (selection) {
    const still = entries.some((e) => e.path === selection.file && (selection.staged ? e.staged !== null : e.unstaged !== null));
    if (still) return selection;
  }
  if (view !== "changes") return null;
  const staged = entries.find((e) => e.staged !== null);
  if (staged) return { file: staged.path, staged: true };
  const unstaged = entries.find((e) => e.unstaged !== null);
  return unstaged ? { file: unstaged.path, staged: false } : null;
}

// What a tab remembers of its selection while another is shown, so that showing it again finds
// it as it was left.
export interface TabMemory {
  selectedCommit: string | null;
  selectedBranch: string | null;
  changesSelection: ChangesSelection | null;
}

export const remembered = (state: WorkspaceState): TabMemory => ({
  selectedCommit: state.selectedCommit,
  selectedBranch: state.selectedBranch,
  changesSelection: state.changesSelection,
});
