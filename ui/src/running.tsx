// The control that stops what the page waits on: calls to a server or to a program the user's
// configuration names (./bridge/jobs). Shown where the work in progress shows.
import { jobs, useRunningJobs, type RunningJob } from "./bridge/jobs";

// "Cancel" while calls that wait on a server or on another program run (those `only` picks, when
// given): it stops every one of them (the page runs one write per repository, so it is seldom more
// than one), and reads "Cancelling…" until they have answered.
export function CancelRunning({ only }: { only?: (job: RunningJob) => boolean }) {
  const all = useRunningJobs();
  const running = only ? all.filter(only) : all;
  if (running.length === 0) return null;
  const cancelling = running.every((j) => j.cancelling);
  return (
    <button
      type="button"
      className="link-button cancel-running"
      disabled={cancelling}
      onClick={() => {
        for (const j of running) jobs.cancel(j.job);
      }}
    >
      {cancelling ? "Cancelling…" : "Cancel"}
    </button>
  );
}
