// The open change requests of the repository's forge, each with its review, its branch and its page.
import type { PullRequest, RemoteDto } from "../bridge/records";
import { EmptyState } from "../primitives";
import { changeRequestNoun, plural, webPageUrl } from "./pulls";
import "./pulls.css";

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

export function ChangeRequestList({
  requests,
  remote,
  localBranches,
  error,
  busy,
  onOpenUrl,
  onCheckout,
  onReview,
  onRefresh,
}: ChangeRequestListProps) {
  const noun = changeRequestNoun(remote);
  const local = new Set(localBranches);
  return (
    <div className="pulls">
      <div className="panel-head">
        <span>Open {plural(requests.length, noun)}</span>
        <span className="num">{requests.length}</span>
      </div>
      <div className="panel-scroll">
        {error !== null ? (
          <EmptyState title={`Could not read ${noun}s`}>{error}</EmptyState>
        ) : requests.length === 0 ? (
          <EmptyState title={`No open ${noun}s`}>Nothing is waiting on review here.</EmptyState>
        ) : (
          requests.map((request) => {
            const page = webPageUrl(request.url);
            return (
              <div key={request.number} className="pull">
                <div className="pull-head">
                  <span className="pull-number">#{request.number}</span>
                  <span className="pull-title" title={request.title}>
                    {request.title}
                  </span>
                  {request.draft && <span className="pull-draft">draft</span>}
                </div>
                <div className="pull-meta">
                  <span>{request.author}</span>
                  <span className="pull-branches">
                    {request.source} → {request.target}
                  </span>
                  {request.comments > 0 && (
                    <span>
                      {request.comments} {plural(request.comments, "comment")}
                    </span>
                  )}
                </div>
                <div className="pull-actions">
                  <button type="button" className="button primary" onClick={() => onReview(request)}>
                    Review
                  </button>
                  {local.has(request.source) ? (
                    <button type="button" className="button" disabled={busy} onClick={() => onCheckout(request.source)}>
                      Check out
                    </button>
                  ) : (
                    <span className="pull-hint">fetch to get {request.source}</span>
                  )}
                  <button
                    type="button"
                    className="button"
                    disabled={page === null}
                    title={page === null ? "The forge gave no web address for this request" : undefined}
                    onClick={() => page !== null && onOpenUrl(page)}
                  >
                    Open on the web
                  </button>
                </div>
              </div>
            );
          })
        )}
      </div>
      <div className="conflict-actions">
        <button type="button" className="button" disabled={busy} onClick={onRefresh}>
          Refresh
        </button>
      </div>
    </div>
  );
}
