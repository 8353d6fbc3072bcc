// How a command call and an event travel between the page and the back end. One transport is
// chosen when the page starts: the window's own bridge (`window.brisel`, put in place by the
// shell before any script of the page runs), or the test host that serves the page to a browser
// over HTTP. Everything else in the page talks to the back end through ./client.
import { STREAMED_COMMANDS } from "./commands";
import { GraphAnswerReader, readGraphAnswer } from "./graph";
import { jobs } from "./jobs";
import type { ShellUpdate } from "./records";
import { writes } from "./writes";

export type { ShellUpdate };

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface PickOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

// For an answer read as it arrives (the commit graph): `onPartial` receives, once, the part that
// is enough to show while the rest comes. `job` names a call that can be cancelled (./jobs).
export interface InvokeOptions {
  onPartial?: (partial: unknown) => void;
  job?: string;
}

export interface Transport {
  invoke(command: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<() => void>;
  pickPath(options: Readonly<PickOptions>): Promise<string | string[] | null>;
  openUrl(url: string): Promise<unknown>;
  // The update service: null when there is no newer release.
  checkUpdate(): Promise<ShellUpdate | null>;
  // Downloads, verifies and installs the release; the program then needs a restart.
  installUpdate(id: number): Promise<unknown>;
  restart(): Promise<unknown>;
}

// What the shell defines on the window (app/shell/page_scripts.cpp).
interface WindowBridge {
  invoke(command: string, args?: Record<string, unknown>, job?: string): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<() => void>;
  dialog: { open(options: PickOptions): Promise<string | string[] | null> };
  opener: { openUrl(url: string): Promise<null> };
  updater: { check(): Promise<ShellUpdate | null>; downloadAndInstall(id: number): Promise<null> };
  process: { restart(): Promise<null> };
}

declare global {
  interface Window {
    brisel?: WindowBridge;
  }
}

// Commands whose answers can run to hundreds of megabytes (the commit graph of a large project),
// marked on their rows of the command table. The window serves them as the body of a response of
// its own scheme, which the page parses as it reads, instead of passing one huge string through
// the message handler and parsing it again.
export { STREAMED_COMMANDS };

export function streamedCallUrl(command: string, args: Record<string, unknown>): string {
  return `/call?cmd=${encodeURIComponent(command)}&args=${encodeURIComponent(JSON.stringify(args))}`;
}

// The body of a streamed answer, parsed as it arrives.
async function readStreamed(response: Response, options?: InvokeOptions): Promise<unknown> {
  if (!response.body) return response.json();
  return readGraphAnswer(response.body, new GraphAnswerReader(options?.onPartial));
}

async function streamedCall(command: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(streamedCallUrl(command, args));
  } catch (failure) {
    throw failure instanceof Error ? failure.message : String(failure);
  }
  // A failed command answers its error text as a JSON string with a status other than 200.
  const body: unknown = response.ok ? await readStreamed(response, options) : await response.json();
  if (response.ok) return body;
  throw typeof body === "string" ? body : `the window answered ${response.status}`;
}

export function windowTransport(bridge: WindowBridge): Transport {
  return {
    invoke: (command, args, options) =>
      STREAMED_COMMANDS.has(command)
        ? streamedCall(command, args, options)
        : options?.job !== undefined
          ? bridge.invoke(command, args, options.job)
          : bridge.invoke(command, args),
    listen: (event, handler) => bridge.listen(event, handler),
    pickPath: (options) => bridge.dialog.open(options),
    openUrl: (url) => bridge.opener.openUrl(url),
    checkUpdate: () => bridge.updater.check(),
    installUpdate: (id) => bridge.updater.downloadAndInstall(id),
    restart: () => bridge.process.restart(),
  };
}

// The answer envelope both the shell and the test host send: {"ok": value} or {"err": text}.
function settle(envelope: unknown): unknown {
  if (typeof envelope === "object" && envelope !== null) {
    if ("ok" in envelope) return (envelope as { ok: unknown }).ok;
    if ("err" in envelope) throw String((envelope as { err: unknown }).err);
  }
  throw "the test host sent an unreadable answer";
}

export const TEST_HOST_TOKEN_HEADER = "X-Brisel-Token";

// The test host (tools/brisel_test_host.cpp): calls are POSTed with the run's token, events come
// over one server-sent event stream, and the pickers are stand-ins the test sets up beforehand.
export function testHostTransport(token: string): Transport {
  const post = async (url: string, body: unknown, options?: InvokeOptions, streamed = false): Promise<unknown> => {
    let response: Response;
    try {
      response = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/json", [TEST_HOST_TOKEN_HEADER]: token },
        body: JSON.stringify(body),
      });
    } catch (failure) {
      throw `the test host cannot be reached: ${failure instanceof Error ? failure.message : String(failure)}`;
    }
    let envelope: unknown;
    try {
      envelope = streamed ? await readStreamed(response, options) : await response.json();
    } catch {
      throw `the test host answered ${response.status} without an answer`;
    }
    return settle(envelope);
  };

  const handlers = new Map<string, Set<(event: ShellEvent<unknown>) => void>>();
  let stream: EventSource | null = null;
  const open = () => {
    if (stream) return;
    stream = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    stream.onmessage = (message) => {
      let parsed: { event: string; payload: unknown };
      try {
        parsed = JSON.parse(message.data);
      } catch {
        return;
      }
      for (const handler of [...(handlers.get(parsed.event) ?? [])]) {
        try {
          handler({ event: parsed.event, payload: parsed.payload });
        } catch (failure) {
          console.error(failure);
        }
      }
    };
  };

  return {
    invoke: (command, args, options) =>
      post(
        "/invoke",
        options?.job !== undefined ? { cmd: command, args, job: options.job } : { cmd: command, args },
        options,
        STREAMED_COMMANDS.has(command),
      ),
    listen: (event, handler) => {
      open();
      const entry = (e: ShellEvent<unknown>) => handler(e);
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(entry);
      return Promise.resolve(() => {
        handlers.get(event)?.delete(entry);
      });
    },
    pickPath: (options) => post("/service", { service: "dialog.open", args: options }) as Promise<string | string[] | null>,
    openUrl: (url) => post("/service", { service: "opener.open_url", args: { url } }),
    checkUpdate: () => post("/service", { service: "updater.check", args: {} }) as Promise<ShellUpdate | null>,
    installUpdate: (id) => post("/service", { service: "updater.download_and_install", args: { id } }),
    restart: () => post("/service", { service: "process.restart", args: {} }),
  };
}

// A page opened where there is no back end (a plain browser on the development server).
function missingTransport(): Transport {
  const refuse = () => Promise.reject("This page runs only inside the Brisel window.");
  return {
    invoke: refuse,
    listen: refuse,
    pickPath: refuse,
    openUrl: refuse,
    checkUpdate: refuse,
    installUpdate: refuse,
    restart: refuse,
  };
}

// The test host hands its token to the page in the address it opens ("?token="). The page keeps
// it for its tab only, so that a reload still reaches the host; it never goes into the session.
const TOKEN_KEY = "brisel.testHostToken";

export function chooseTransport(): Transport {
  if (typeof window !== "undefined" && window.brisel) return windowTransport(window.brisel);
  let token: string | null = null;
  try {
    token = new URLSearchParams(window.location.search).get("token");
    if (token) window.sessionStorage.setItem(TOKEN_KEY, token);
    else token = window.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    token = null;
  }
  return token ? testHostTransport(token) : missingTransport();
}

// Every call goes through the write tracker and, when it can be cancelled, gets its job id,
// whichever transport carries it.
function tracked(inner: Transport): Transport {
  return {
    ...inner,
    invoke: (command, args, options) =>
      writes.run(command, args, () =>
        jobs.run(command, args, (job) => inner.invoke(command, args, job === undefined ? options : { ...options, job })),
      ),
  };
}

let current: Transport | null = null;

// Called once when the page starts, and by tests that stand in for the back end.
export function setTransport(transport: Transport): void {
  current = tracked(transport);
}

export function transport(): Transport {
  if (!current) current = tracked(chooseTransport());
  return current;
}
