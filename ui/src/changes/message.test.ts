import { describe, expect, it } from "vitest";
import type { IdentityDto } from "../bridge/records";
import {
  amendMessage,
  assembleMessage,
  canCommit,
  changeLetter,
  conflictNote,
  counterTitle,
  subjectMark,
  submitLabel,
  submitTitle,
  textOnAmend,
} from "./message";

const ada: IdentityDto = { name: "Ada", email: "ada@example.com", source: "inherited" };

describe("subject marks", () => {
  it.each([
    [50, "", null],
    [51, "long", "Over 50 — where logs start eliding"],
    [72, "long", "Over 50 — where logs start eliding"],
    [73, "over", "Over 72 — git's own tools truncate here"],
  ])("%i characters", (n, mark, title) => {
    const subject = "x".repeat(n);
    expect(subjectMark(subject)).toBe(mark);
    if (title) expect(counterTitle(subject)).toBe(title);
  });
});

describe("submit button", () => {
  it("needs a summary, and something staged unless amending", () => {
    expect(canCommit("   ", true, 3)).toBe(false);
    expect(submitTitle("   ", false, 3)).toBe("A commit needs a summary");
    expect(canCommit("x", false, 0)).toBe(false);
    expect(submitTitle("x", false, 0)).toBe("Stage something first");
    expect(canCommit("x", true, 0)).toBe(true);
    expect(submitTitle("x", true, 0)).toBeUndefined();
  });
  it.each([
    [false, 0, "Commit"],
    [false, 1, "Commit 1 file"],
    [false, 2, "Commit 2 files"],
    [true, 0, "Amend"],
    [true, 1, "Amend 1 file"],
  ])("amend %s, %i staged reads %s", (amend, staged, label) => {
    expect(submitLabel(amend, staged)).toBe(label);
  });
});

describe("message assembly", () => {
  it("drops a blank body, keeps blank lines inside one, adds the sign-off only with an identity", () => {
    expect(assembleMessage("  Subject ", " \n \n", false, ada)).toBe("Subject");
    expect(assembleMessage("S", "\npara one\n\npara two\n", false, ada)).toBe("S\n\npara one\n\npara two");
    expect(assembleMessage("S", "", true, ada)).toBe("S\n\nSigned-off-by: Ada <ada@example.com>");
    expect(assembleMessage("S", "", true, { name: null, email: "a@b", source: "local" })).toBe("S");
  });
});

describe("amend", () => {
  const head = { summary: "first second", body: "rest\n" };
  it("fills an empty box and takes back only untouched text", () => {
    expect(textOnAmend(true, " ", "", head)).toEqual({ subject: "first second", body: "rest\n" });
    expect(textOnAmend(true, "mine", "", head)).toEqual({ subject: "mine", body: "" });
    expect(textOnAmend(false, "first second", "rest\n", head)).toEqual({ subject: "", body: "" });
    expect(textOnAmend(false, "first second!", "rest\n", head)).toEqual({ subject: "first second!", body: "rest\n" });
  });
  it("keeps the head's own message when the prefill is left alone", () => {
    expect(amendMessage("first second", "rest\n", false, ada, head)).toBeNull();
    expect(amendMessage("first second", "rest\n", true, ada, head)).toBe(
      "first second\n\nrest\n\nSigned-off-by: Ada <ada@example.com>",
    );
    expect(amendMessage("edited", "rest\n", false, ada, head)).toBe("edited\n\nrest");
  });
});

describe("change rows", () => {
  it("letters every kind, ? for unknown ones", () => {
    expect(["added", "modified", "deleted", "renamed", "typechange", "untracked", "conflicted", "weird"].map(changeLetter)).toEqual([
      "A", "M", "D", "R", "T", "?", "!", "?",
    ]);
  });
  it("counts conflicts in the note", () => {
    expect(conflictNote(1)).toBe("1 file in conflict — resolve before committing.");
    expect(conflictNote(2)).toBe("2 files in conflict — resolve before committing.");
  });
});
