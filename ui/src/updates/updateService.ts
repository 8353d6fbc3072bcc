// The page's side of updating: asking the shell's update service for a newer release, reading how
// this copy was installed, and installing a release followed by a restart.
import { checkUpdate, installKind, installUpdate as installShellUpdate, restart } from "../bridge/client";
import type { ShellUpdate } from "../bridge/records";

export interface AvailableUpdate {
  version: string;
  // The release notes, "" when the release has none (kept, not shown).
  notes: string;
  // The shell's installable update, or null when this copy is not replaceable.
  update: ShellUpdate | null;
}

export type UpdateCheckResult =
  | { kind: "unreachable" }
  | { kind: "current" }
  | { kind: "available"; available: AvailableUpdate };

// The maker's download page: the folder of the latest release (a setting of the build).
declare const __BRISEL_DOWNLOAD_PAGE__: string;
export const DOWNLOAD_PAGE: string = __BRISEL_DOWNLOAD_PAGE__;

// Any answer but "replaceable", and a failed or empty one, counts as managed.
export async function readInstallKind(): Promise<string> {
  try {
    return (await installKind()) ?? "managed";
  } catch {
    return "managed";
  }
}

export async function checkForUpdate(): Promise<UpdateCheckResult> {
  let update: ShellUpdate | null;
  try {
    update = await checkUpdate();
  } catch {
    // The shell has logged why; the page only tells that it could not check.
    return { kind: "unreachable" };
  }
  if (!update) return { kind: "current" };
  const kind = await readInstallKind();
  return {
    kind: "available",
    available: { version: update.version, notes: update.body ?? "", update: kind === "replaceable" ? update : null },
  };
}

// Failures and "current" alike give null.
export async function findAvailableUpdate(): Promise<AvailableUpdate | null> {
  const result = await checkForUpdate();
  return result.kind === "available" ? result.available : null;
}

// On success the program restarts, so this never settles in a program that updated.
export async function installUpdate(update: ShellUpdate): Promise<void> {
  await installShellUpdate(update.id);
  await restart();
}
