// What the change-request views decide without drawing anything.
import type { RemoteDto, ReviewComment } from "../bridge/records";

// The forge's own word for a change request, from the repository's first remote.
export function changeRequestNoun(remote: RemoteDto | null | undefined): string {
  return remote ? remote.changeRequest : "change request";
}

export function plural(count: number, word: string): string {
  return count === 1 ? word : `${word}s`;
}

// A forge hands us the address of its own page. Only a web page is ever handed on to the
// browser: any other scheme (a file, a script, an application's own link) is not opened.
export function webPageUrl(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return parsed.protocol === "https:" || parsed.protocol === "http:" ? parsed.href : null;
}

export interface CommentGroup {
  path: string | null; // null: comments on no file, shown as "elsewhere"
  comments: ReviewComment[];
}

// Code comments by file, files in the order they first come up, comments in their own order.
export function groupByPath(comments: ReviewComment[]): CommentGroup[] {
  const groups = new Map<string | null, ReviewComment[]>();
  for (const comment of comments) {
    const key = comment.path;
    const group = groups.get(key);
    if (group) group.push(comment);
    else groups.set(key, [comment]);
  }
  return [...groups].map(([path, list]) => ({ path, comments: list }));
}

// "changes requested" is drawn with the class "changes-requested".
export function stateClass(state: string): string {
  return state.replace(" ", "-");
}
