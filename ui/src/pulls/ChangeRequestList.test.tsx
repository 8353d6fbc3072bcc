import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import type { PullRequest, RemoteDto } from "../bridge/records";
import { ChangeRequestList } from "./ChangeRequestList";

const gitlab = { name: "origin", url: "", kind: "gitlab", changeRequest: "merge request", webUrl: null } as RemoteDto;
const request: PullRequest = {
  number: 4,
  title: "Tidy",
  author: "ada",
  source: "tidy",
  target: "main",
  draft: false,
  url: "https://gitlab.example/o/r/-/merge_requests/4",
  comments: 1,
};
const none = () => {};
const text = (props: Partial<Parameters<typeof ChangeRequestList>[0]>) =>
  renderToStaticMarkup(
    <ChangeRequestList
      requests={[]}
      remote={gitlab}
      localBranches={[]}
      error={null}
      busy={false}
      onOpenUrl={none}
      onCheckout={none}
      onReview={none}
      onRefresh={none}
      {...props}
    />,
  ).replace(/<[^>]+>/g, "|");

describe("ChangeRequestList", () => {
  it("uses the forge's noun in the head, the empty state and the error", () => {
    expect(text({ requests: [request] })).toContain("|Open merge request||1|");
    expect(text({ requests: [request, { ...request, number: 5 }] })).toContain("|Open merge requests||2|");
    expect(text({ error: "the host answered 500: " })).toContain("|Could not read merge requests||the host answered 500: |");
    expect(text({ remote: null })).toContain("|No open change requests||Nothing is waiting on review here.|");
  });

  it("offers Check out only for a local branch, and counts comments in the singular for one", () => {
    expect(text({ requests: [request] })).toContain("fetch to get tidy");
    expect(text({ requests: [request] })).toContain("|1 comment|");
    const local = text({ requests: [{ ...request, comments: 0 }], localBranches: ["tidy"] });
    expect(local).toContain("Check out");
    expect(local).not.toContain("fetch to get");
    expect(local).not.toContain("comment");
  });
});
