// Placeholder until the change-request review lands.
import type { PullRequest } from "../bridge/records";

export interface ChangeRequestReviewProps {
  repoPath: string;
  request: PullRequest;
  onBack: () => void;
  onOpenUrl: (url: string) => void;
}

export function ChangeRequestReview({ request, onBack }: ChangeRequestReviewProps) {
  return (
    <div className="placeholder">
      #{request.number} {request.title}
      <button type="button" onClick={onBack}>
        ← All requests
      </button>
    </div>
  );
}
