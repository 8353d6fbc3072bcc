// Rendered by the root beside the workspace, so that it runs whether or not a repository is open:
// looks for a newer release in the background and on the menu's "Check for Updates…", and shows
// the notice while one is known and not put off with "Later".
import { useEffect, useRef, useState } from "react";
import { listen } from "../bridge/client";
import { useToasts } from "../primitives";
import { startUpdateChecker, type CheckerState, type UpdateCheckerHandle } from "./checker";
import { checkForUpdate, findAvailableUpdate } from "./updateService";
import { UpdateNotice } from "./UpdateNotice";

export function UpdateChecker() {
  const toasts = useToasts();
  const [state, setState] = useState<CheckerState>({ available: null, dismissed: false });
  const handle = useRef<UpdateCheckerHandle | null>(null);

  useEffect(() => {
    const checker = startUpdateChecker(
      {
        findAvailableUpdate,
        checkForUpdate,
        listenMenu: (handler) => listen("menu", (e) => handler(e.payload)),
        toast: (kind, text) => toasts.push(kind, text),
      },
      setState,
    );
    handle.current = checker;
    return () => {
      checker.stop();
      handle.current = null;
    };
  }, [toasts]);

  if (!state.available || state.dismissed) return null;
  return (
    <UpdateNotice key={state.available.version} available={state.available} onDismiss={() => handle.current?.dismiss()} />
  );
}
