// What UpdateChecker does over time, apart from React so that it tests with fake timers: a check at
// start and every 360 minutes while no update is known (silent), and an explicit check on the menu's
// "check-updates" that says what it found.
import type { ToastKind } from "../primitives";
import type { AvailableUpdate, UpdateCheckResult } from "./updateService";

// 360 minutes.
export const BACKGROUND_CHECK_MS = 21_600_000;

export interface CheckerState {
  available: AvailableUpdate | null;
  dismissed: boolean;
}

export interface CheckerDeps {
  findAvailableUpdate(): Promise<AvailableUpdate | null>;
  checkForUpdate(): Promise<UpdateCheckResult>;
  // Subscribes to the "menu" event; answers the subscription's end.
  listenMenu(handler: (id: unknown) => void): Promise<() => void>;
  toast(kind: ToastKind, text: string): void;
}

export interface UpdateCheckerHandle {
  dismiss(): void;
  stop(): void;
}

export function startUpdateChecker(deps: CheckerDeps, onChange: (state: CheckerState) => void): UpdateCheckerHandle {
  let state: CheckerState = { available: null, dismissed: false };
  let stopped = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  const set = (next: CheckerState) => {
    state = next;
    onChange(state);
  };
  const stopTimer = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  const background = () => {
    if (state.available) return;
    void deps.findAvailableUpdate().then(
      (found) => {
        if (stopped || !found) return;
        stopTimer();
        set({ ...state, available: found });
      },
      () => {},
    );
  };

  const explicit = () => {
    void deps.checkForUpdate().then((result) => {
      if (stopped) return;
      switch (result.kind) {
        case "available":
          stopTimer();
          set({ available: result.available, dismissed: false });
          break;
        case "current":
          deps.toast("success", "Brisel is up to date.");
          break;
        case "unreachable":
          deps.toast("danger", "Could not check for updates.");
          break;
      }
    });
  };

  const subscription = deps.listenMenu((id) => {
    if (id === "check-updates") explicit();
  });
  background();
  timer = setInterval(background, BACKGROUND_CHECK_MS);

  return {
    dismiss: () => set({ ...state, dismissed: true }),
    stop: () => {
      stopped = true;
      stopTimer();
      subscription.then(
        (end) => end(),
        () => {},
      );
    },
  };
}
