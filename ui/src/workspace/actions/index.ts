// Everything the user does, created once per workspace and split by area: each area's operations
// read the workspace's state when they run, never a copy taken when they were made. The palette,
// the context menus, the keys and the native menu reach them through the command registry
// (../registry); the views through their callbacks.
import type { ContextMenuActions, PaletteActions } from "../types";
import type { Workspace } from "../workspace";
import { changeActions } from "./changes";
import { editingActions } from "./editing";
import { navigationActions } from "./navigation";
import { referenceActions } from "./references";
import { remoteActions } from "./remotes";
import { switchingActions } from "./switching";

export { fileNameOf } from "./editing";

export function createActions(ws: Workspace) {
  const actions = {
    ...switchingActions(ws),
    ...remoteActions(ws),
    ...referenceActions(ws),
    ...changeActions(ws),
    ...editingActions(ws),
    ...navigationActions(ws),
    dialogRepo: () => ws.get().dialog?.repo ?? null,
  };
  // Both sets of operations the registry's rows call are here, each once.
  const operations: typeof actions & PaletteActions & ContextMenuActions = actions;
  return operations;
}

export type Actions = ReturnType<typeof createActions>;
