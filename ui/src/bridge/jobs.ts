// The calls that wait on a server or on a program the user's configuration names (the command
// table's kCancellable rows, generated into ./commands as CANCELLABLE_COMMANDS). Each gets a job id
// of the page's choosing when it is sent; while it runs the page offers to cancel it, and a cancel
// sends cancel_command with that id. The back end then ends what the call waits on, leaves the
// repository as it was, and the call answers CANCELLED_TEXT, which the page shows as a plain
// notice, not as a failure.
import { useSyncExternalStore } from "react";
import { CANCELLABLE_COMMANDS, CANCELLED_TEXT, cancelCommand } from "./commands";
import { writeKey } from "./writes";

export { CANCELLABLE_COMMANDS, CANCELLED_TEXT };

export interface RunningJob {
  job: string;
  command: string;
  // The repository it runs on ("" for a call that names none: a clone, an account check).
  repo: string;
  // A cancel was asked for and the call has not answered yet.
  cancelling: boolean;
}

// Whether a failed call's answer says it was cancelled.
export function isCancelled(failure: unknown): boolean {
  return (failure instanceof Error ? failure.message : String(failure)) === CANCELLED_TEXT;
}

// Ids unique to this page and unlike another page's (the test host serves several at once).
const pageId = Math.random().toString(36).slice(2, 10);

export class JobTracker {
  private list: readonly RunningJob[] = [];
  private readonly listeners = new Set<() => void>();
  private next = 0;

  // The wrapper is reached through a function: ./commands and this module import each other.
  constructor(private readonly sendCancel: (job: string) => Promise<unknown> = (job) => cancelCommand(job)) {}

  // Runs `call` with a job id when `command` can be cancelled, without one otherwise.
  run<T>(command: string, args: Record<string, unknown>, call: (job: string | undefined) => Promise<T>): Promise<T> {
    if (!CANCELLABLE_COMMANDS.has(command)) return call(undefined);
    const job = `${pageId}-${++this.next}`;
    this.update([...this.list, { job, command, repo: writeKey(args), cancelling: false }]);
    const settle = () => this.update(this.list.filter((j) => j.job !== job));
    let started: Promise<T>;
    try {
      started = call(job);
    } catch (failure) {
      settle();
      return Promise.reject(failure);
    }
    return started.finally(settle);
  }

  // Asks the back end to stop the call. It stays listed, as cancelling, until it answers.
  cancel(job: string): void {
    const found = this.list.find((j) => j.job === job);
    if (!found || found.cancelling) return;
    this.update(this.list.map((j) => (j.job === job ? { ...j, cancelling: true } : j)));
    this.sendCancel(job).catch(() => {
      // The back end could not be asked: the call goes on, and can be cancelled again.
      this.update(this.list.map((j) => (j.job === job ? { ...j, cancelling: false } : j)));
    });
  }

  running = (): readonly RunningJob[] => this.list;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(next: readonly RunningJob[]): void {
    this.list = next;
    for (const listener of [...this.listeners]) listener();
  }
}

export const jobs = new JobTracker();

// The cancellable calls running now, oldest first.
export function useRunningJobs(): readonly RunningJob[] {
  return useSyncExternalStore(jobs.subscribe, jobs.running, jobs.running);
}
