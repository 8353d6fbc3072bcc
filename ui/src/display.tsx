// Compact forms of commit times and author names, and the author badge.
import type { CSSProperties } from "react";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function formatRelativeTime(seconds: number, now: number = Date.now()): string {
  const age = now - seconds * 1000;
  if (age < MINUTE) return "just now";
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h ago`;
  if (age < 7 * DAY) return `${Math.floor(age / DAY)}d ago`;
  const date = new Date(seconds * 1000);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return dateFormat(sameYear).format(date);
}

// toLocaleDateString builds a formatter on every call, which costs more than a list of a few
// dozen rows can afford on each keystroke of a search; the two formatters are made once.
const dateFormats = new Map<boolean, Intl.DateTimeFormat>();
function dateFormat(sameYear: boolean): Intl.DateTimeFormat {
  let format = dateFormats.get(sameYear);
  if (!format) {
    format = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", ...(sameYear ? {} : { year: "numeric" }) });
    dateFormats.set(sameYear, format);
  }
  return format;
}

export function shortAuthorName(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "";
  if (words.length === 1) return words[0];
  return `${words[0]} ${Array.from(words[words.length - 1])[0]}.`;
}

// 32-bit FNV-1a over the UTF-16 code units, modulo 360.
export function avatarHue(key: string): number {
  let hash = 2166136261;
  for (let i = 0; i < key.length; i++) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash >>> 0) % 360;
}

export function avatarInitials(name: string, email: string): string {
  let source = name.trim();
  if (source === "") source = email.split("@")[0] ?? "";
  if (source === "") return "?";
  const words = source.split(/[\s._-]+/).filter((w) => w !== "");
  const first = (word: string) => (Array.from(word)[0] ?? "").toUpperCase();
  if (words.length === 0) return "?";
  if (words.length === 1) return first(words[0]);
  return first(words[0]) + first(words[words.length - 1]);
}

export function Avatar({ name, email, size = 18 }: { name: string; email: string; size?: number }) {
  const key = (email !== "" ? email : name).trim().toLowerCase();
  const style = {
    width: size,
    height: size,
    fontSize: Math.round(size * 0.46),
    "--avatar-hue": avatarHue(key),
  } as CSSProperties;
  return (
    <span className="avatar" style={style} aria-hidden="true" title={email !== "" ? `${name} <${email}>` : name}>
      {avatarInitials(name, email)}
    </span>
  );
}
