import { describe, expect, it } from "vitest";
import { avatarHue, avatarInitials, formatRelativeTime, shortAuthorName } from "./display";

describe("formatRelativeTime", () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  const ago = (ms: number) => (now - ms) / 1000;
  it.each([
    [59_000, "just now"],
    [60_000, "1m ago"],
    [59 * 60_000 + 59_000, "59m ago"],
    [3_600_000, "1h ago"],
    [6 * 86_400_000 + 23 * 3_600_000, "6d ago"],
    [-3_600_000, "just now"],
  ])("an age of %i ms reads %s", (age, text) => {
    expect(formatRelativeTime(ago(age), now)).toBe(text);
  });

  it("shows the date from seven days on, with the year only for another year", () => {
    const sevenDays = formatRelativeTime(ago(7 * 86_400_000), now);
    expect(sevenDays).toBe(new Date(now - 7 * 86_400_000).toLocaleDateString(undefined, { day: "numeric", month: "short" }));
    expect(sevenDays).not.toMatch(/2026/);
    const lastYear = new Date(2025, 11, 31, 12).getTime() / 1000;
    expect(formatRelativeTime(lastYear, now)).toMatch(/2025/);
  });
});

describe("author names", () => {
  it.each([
    ["  First   Second  ", "First S.", "FS"],
    ["First Middle Last", "First L.", "FL"],
    ["single", "single", "S"],
    ["", "", "?"],
  ])("%j shortens to %j with initials %j", (name, short, initials) => {
    expect(shortAuthorName(name)).toBe(short);
    expect(avatarInitials(name, "")).toBe(initials);
  });

  it("takes the initials from the e-mail's local part when there is no name", () => {
    expect(avatarInitials("", "first-second.third@example.com")).toBe("FT");
    expect(avatarInitials(" ", "@example.com")).toBe("?");
  });

  it("hashes keys with FNV-1a into a hue", () => {
    expect(avatarHue("")).toBe(61);
    expect(avatarHue("abc")).toBe(251);
  });
});
