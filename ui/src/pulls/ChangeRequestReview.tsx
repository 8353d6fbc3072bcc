// One change request with everything said about it: verdicts, comments on the code by file, and
// the conversation. It only reads; nothing is posted to the forge.
import { useEffect, useRef, useState } from "react";
import { errorText, pullDiscussion } from "../bridge/client";
import type { PullDiscussion, PullRequest, ReviewComment } from "../bridge/records";
import { EmptyState } from "../primitives";
import { MarkdownText } from "./markdown";
import { groupByPath, stateClass, webPageUrl } from "./pulls";
import "./pulls.css";

export interface ChangeRequestReviewProps {
  repoPath: string;
  request: PullRequest;
  onBack: () => void;
  onOpenUrl: (url: string) => void;
}

function CommentRow({ comment, inline }: { comment: ReviewComment; inline?: boolean }) {
  return (
    <div className={`review-row${inline ? " inline" : ""}`}>
      <div className="review-head">
        <span className="review-author">{comment.author}</span>
        {inline && comment.line !== null && <span className="review-line">line {comment.line}</span>}
        {inline && comment.outdated && <span className="review-outdated">outdated</span>}
      </div>
      {inline && comment.context !== null && <pre className="review-context">{comment.context}</pre>}
      <div className="review-body">
        <MarkdownText text={comment.body} />
      </div>
    </div>
  );
}

export function ChangeRequestReview({ repoPath: path, request, onBack, onOpenUrl }: ChangeRequestReviewProps) {
  const [discussion, setDiscussion] = useState<PullDiscussion | null>(null);
  const [error, setError] = useState<string | null>(null);
  const number = request.number;
  // A review belongs to the repository it was opened in: request n of another repository is
  // another request, so the review closes rather than read that one under this title.
  const openedIn = useRef(path);
  const moved = path !== openedIn.current;
  const back = useRef(onBack);
  back.current = onBack;
  useEffect(() => {
    if (moved) back.current();
  }, [moved]);

  useEffect(() => {
    if (moved) return;
    let current = true;
    setDiscussion(null);
    setError(null);
    pullDiscussion(path, number).then(
      (answer) => {
        if (current) setDiscussion(answer);
      },
      (failure) => {
        if (current) setError(errorText(failure));
      },
    );
    // An answer for another repository or request, or for a review already closed, is dropped.
    return () => {
      current = false;
    };
  }, [path, number, moved]);

  const page = webPageUrl(request.url);
  let body;
  if (error !== null) {
    body = <EmptyState title="Could not read the review">{error}</EmptyState>;
  } else if (discussion === null) {
    body = <EmptyState title="Reading…" />;
  } else if (discussion.reviews.length + discussion.comments.length + discussion.conversation.length === 0) {
    body = <EmptyState title="Nobody has said anything yet" />;
  } else {
    body = (
      <>
        {discussion.reviews.length > 0 && (
          <section>
            <div className="group-label plain">Verdicts</div>
            {discussion.reviews.map((review, i) => (
              <div key={i} className="review-row">
                <div className="review-head">
                  <span className="review-author">{review.author}</span>
                  <span className={`review-state ${stateClass(review.state)}`}>{review.state}</span>
                </div>
                {review.body !== "" && (
                  <div className="review-body">
                    <MarkdownText text={review.body} />
                  </div>
                )}
              </div>
            ))}
          </section>
        )}
        {discussion.comments.length > 0 && (
          <section>
            <div className="group-label plain">
              <span className="group-name">On the code</span>
              <span className="num">{discussion.comments.length}</span>
            </div>
            {groupByPath(discussion.comments).map((group, g) => (
              <div key={g} className="review-file">
                <div className="review-file-head path" title={group.path ?? undefined}>
                  {group.path ?? "elsewhere"}
                </div>
                {group.comments.map((comment, i) => (
                  <CommentRow key={i} comment={comment} inline />
                ))}
              </div>
            ))}
          </section>
        )}
        {discussion.conversation.length > 0 && (
          <section>
            <div className="group-label plain">
              <span className="group-name">Conversation</span>
              <span className="num">{discussion.conversation.length}</span>
            </div>
            {discussion.conversation.map((comment, i) => (
              <CommentRow key={i} comment={comment} />
            ))}
          </section>
        )}
      </>
    );
  }

  return (
    <div className="review">
      <div className="panel-head">
        <button type="button" className="review-back" onClick={onBack}>
          ← All requests
        </button>
        <span className="num">#{request.number}</span>
      </div>
      <div className="panel-scroll">
        <div className="review-title">
          <h2>{request.title}</h2>
          <div className="pull-meta">
            <span>{request.author}</span>
            <span className="pull-branches">
              {request.source} → {request.target}
            </span>
            <button
              type="button"
              className="review-link"
              disabled={page === null}
              onClick={() => page !== null && onOpenUrl(page)}
            >
              Open on the web
            </button>
          </div>
        </div>
        {body}
      </div>
    </div>
  );
}
