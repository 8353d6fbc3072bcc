// Placeholder until the change-request list lands.
import type { PullRequest, RemoteDto } from "../bridge/records";

export interface ChangeRequestListProps {
  requests: PullRequest[];
  remote: RemoteDto | null;
  localBranches: string[];
  error: string | null;
  busy: boolean;
  onOpenUrl: (url: string) => void;
  onCheckout: (branch: string) => void;
  onReview: (request: PullRequest) => void;
  onRefresh: () => void;
}

export function ChangeRequestList({ requests, error }: ChangeRequestListProps) {
  return (
    <div className="placeholder">
      {error ?? `${requests.length} open`}
    </div>
  );
}
