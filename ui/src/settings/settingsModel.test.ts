import { describe, expect, it } from "vitest";
import { DEFAULT_DIFF_OPTIONS } from "../session";
import { identityLead } from "./IdentityAppearance";
import { DIFF_CHOICES, addressAfterKindChange, cloneTarget, cloneUrlAllowed, queryDelay } from "./settingsModel";

describe("the account form's address", () => {
  it("follows the kind while it is the proposed one, and keeps what the user typed", () => {
    expect(addressAfterKindChange("github", "gitea", "github.com")).toBe("");
    expect(addressAfterKindChange("github", "gitlab", "github.com")).toBe("gitlab.com");
    expect(addressAfterKindChange("gitea", "github", "")).toBe("github.com");
    expect(addressAfterKindChange("github", "gitea", "git.example.com")).toBe("git.example.com");
  });
});

describe("the identity lead", () => {
  it.each([
    [{ name: "A", email: "a@x", source: "inherited" as const }, "Inherited from your global config as a@x. Setting one here changes this repository only."],
    [{ name: "A", email: null, source: "inherited" as const }, "Inherited from your global config. Setting one here changes this repository only."],
    [null, "Inherited from your global config. Setting one here changes this repository only."],
    [{ name: "A", email: "a@x", source: "local" as const }, "This repository has its own identity. Clearing it falls back to your global config."],
  ])("%j", (identity, text) => {
    expect(identityLead(identity)).toBe(text);
  });
});

describe("diff choices", () => {
  it("each writes the whole options with its one field changed", () => {
    const [split, wrap, whitespace] = DIFF_CHOICES;
    expect(split.write(DEFAULT_DIFF_OPTIONS, true)).toEqual({ mode: "split", wrap: false, ignoreWhitespace: false });
    expect(split.write({ ...DEFAULT_DIFF_OPTIONS, mode: "split", wrap: true }, false)).toEqual({
      mode: "unified",
      wrap: true,
      ignoreWhitespace: false,
    });
    expect(wrap.write(DEFAULT_DIFF_OPTIONS, true).wrap).toBe(true);
    expect(whitespace.ticked({ ...DEFAULT_DIFF_OPTIONS, ignoreWhitespace: true })).toBe(true);
  });
});

describe("account repositories", () => {
  it("waits for a pause only while a query is typed", () => {
    expect(queryDelay("")).toBe(0);
    expect(queryDelay("k")).toBe(300);
  });

  it.each([
    ["group/sub/project", "/work/project"],
    ["owner/", "/work/repo"],
    ["owner/..", "/work/repo"],
    ["owner/.", "/work/repo"],
    ["owner/a\\b", "/work/repo"],
  ])("%s clones into %s", (fullName, target) => {
    expect(cloneTarget("/work", fullName)).toBe(target);
  });

  it.each([
    ["https://github.com/o/r.git", "github.com", true],
    ["https://GitHub.com/o/r.git", "github.com", true],
    ["https://localhost:4443/o/r.git", "localhost:8443", true],
    ["http://github.com/o/r.git", "github.com", false],
    ["https://elsewhere.example/o/r.git", "github.com", false],
    ["https://github.com.evil.example/o/r.git", "github.com", false],
    ["ssh://git@github.com/o/r.git", "github.com", false],
    ["file:///srv/r.git", "github.com", false],
    ["--upload-pack=touch /tmp/x", "github.com", false],
  ])("%s on %s is allowed: %s", (url, host, allowed) => {
    expect(cloneUrlAllowed(url, host)).toBe(allowed);
  });
});
