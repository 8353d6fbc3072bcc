// What the settings dialog decides without drawing anything: its sections, the kinds of host an
// account can be added for, and the rules of the account form and the repository list.
import type { DiffOptions, Theme } from "../session";

export interface SettingsSection {
  id: "accounts" | "identity" | "appearance";
  label: string;
}

export const SETTINGS_SECTIONS: SettingsSection[] = [
  { id: "accounts", label: "Accounts" },
  { id: "identity", label: "Identity" },
  { id: "appearance", label: "Appearance" },
];

export interface AccountHostKind {
  id: string;
  label: string;
  host: string;
  secret: string;
}

export const ACCOUNT_HOST_KINDS: AccountHostKind[] = [
  { id: "github", label: "GitHub", host: "github.com", secret: "Personal access token" },
  { id: "gitlab", label: "GitLab", host: "gitlab.com", secret: "Personal access token" },
  { id: "gitea", label: "Gitea or Forgejo", host: "", secret: "Access token" },
  { id: "bitbucket", label: "Bitbucket", host: "bitbucket.org", secret: "App password" },
  { id: "azure", label: "Azure DevOps", host: "dev.azure.com", secret: "Personal access token" },
];

export const REPOSITORY_LISTING_KINDS: readonly string[] = ["github", "gitlab", "gitea"];

export function hostKind(id: string): AccountHostKind | undefined {
  return ACCOUNT_HOST_KINDS.find((k) => k.id === id);
}

// Choosing another kind proposes its address, unless the user has typed one of their own.
export function addressAfterKindChange(previousKind: string, nextKind: string, address: string): string {
  return address === (hostKind(previousKind)?.host ?? "") ? (hostKind(nextKind)?.host ?? "") : address;
}

export interface ThemeChoice {
  id: Theme;
  label: string;
  what: string;
}

export const THEME_CHOICES: ThemeChoice[] = [
  { id: "light", label: "Light", what: "Sumi ink on washi." },
  { id: "dark", label: "Dark", what: "The same hues, inverted." },
  { id: "system", label: "Follow the system", what: "Changes when your desktop does." },
];

export interface DiffChoice {
  label: string;
  what: string;
  ticked: (options: DiffOptions) => boolean;
  write: (options: DiffOptions, on: boolean) => DiffOptions;
}

export const DIFF_CHOICES: DiffChoice[] = [
  {
    label: "Side by side",
    what: "Better for a rewrite, where a block has been replaced wholesale.",
    ticked: (o) => o.mode === "split",
    write: (o, on) => ({ ...o, mode: on ? "split" : "unified" }),
  },
  {
    label: "Wrap long lines",
    what: "Off by default: wrapping breaks the alignment between the two columns of a split.",
    ticked: (o) => o.wrap,
    write: (o, on) => ({ ...o, wrap: on }),
  },
  {
    label: "Hide whitespace-only changes",
    what: "A reindent turns a four-line review into a four-hundred line one with the four still in it somewhere.",
    ticked: (o) => o.ignoreWhitespace,
    write: (o, on) => ({ ...o, ignoreWhitespace: on }),
  },
];

// ---- Account repositories ----

export const QUERY_PAUSE_MS = 300;

export function queryDelay(query: string): number {
  return query === "" ? 0 : QUERY_PAUSE_MS;
}

// The folder a repository is cloned into: its own name inside the chosen folder. A name that
// would climb out of the chosen folder, or that is not one plain folder name, becomes "repo".
export function cloneTarget(folder: string, fullName: string): string {
  const parts = fullName.split("/");
  let name = parts[parts.length - 1];
  if (name === "" || name === "." || name === ".." || /[\\\0]/.test(name)) name = "repo";
  return `${folder}/${name}`;
}

function hostName(host: string): string {
  // An account's host may carry a port; an address in brackets is an IPv6 host.
  const trimmed = host.trim().toLowerCase();
  if (trimmed.startsWith("[")) return trimmed.slice(0, trimmed.indexOf("]") + 1);
  const colon = trimmed.indexOf(":");
  return colon < 0 ? trimmed : trimmed.slice(0, colon);
}

// The forge names the address to clone from. Only an https address on the account's own host is
// taken: the clone hands that host the stored credential, and any other scheme or host would let
// the forge's answer decide where the credential goes or what runs.
export function cloneUrlAllowed(url: string, accountHost: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return parsed.protocol === "https:" && parsed.hostname.toLowerCase() === hostName(accountHost);
}
