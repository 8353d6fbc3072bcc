// When the page's process ends under the window (a crash, the system's memory limit), the window
// loads the page again with "?recovered=" and the reason. The page then restores the tabs from the
// session, not from the program's arguments, and says once what happened.
export type Recovery = "crashed" | "memory" | "again";

export function recoveryOf(search: string): Recovery | null {
  const reason = new URLSearchParams(search).get("recovered");
  return reason === "crashed" || reason === "memory" || reason === "again" ? reason : null;
}

export const RECOVERY_TEXTS: Record<Recovery, string> = {
  crashed: "The window's page stopped unexpectedly and was reloaded. Your tabs are back.",
  memory: "The window's page ran out of memory and was reloaded. Your tabs are back.",
  again: "The window's page kept stopping, so it was reloaded without reopening your tabs.",
};

// Reads the reason once and takes it out of the address, so that a later reload says nothing.
let taken = false;
export function takeRecovery(): Recovery | null {
  if (taken || typeof window === "undefined") return null;
  taken = true;
  const recovery = recoveryOf(window.location.search);
  if (recovery !== null) {
    try {
      window.history.replaceState(null, "", window.location.pathname);
    } catch {
      // The reason is then shown again after a reload: harmless.
    }
  }
  return recovery;
}
