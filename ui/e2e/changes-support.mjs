// Set-up of the changes e2e: scratch folder, git with a fixed identity, the built page, one test
// host per repository and Debian's Chromium.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const bin = resolve(process.env.BRISEL_BIN ?? join(ui, "..", "build-test"));
const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"];

let home = tmpdir();
const gitEnv = () => ({
  ...process.env,
  HOME: home,
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_AUTHOR_NAME: "Ada Tester",
  GIT_AUTHOR_EMAIL: "ada@example.com",
  GIT_COMMITTER_NAME: "Ada Tester",
  GIT_COMMITTER_EMAIL: "ada@example.com",
  GIT_AUTHOR_DATE: "2024-01-02T03:04:05Z",
  GIT_COMMITTER_DATE: "2024-01-02T03:04:05Z",
});

export function git(cwd, ...args) {
  return execFileSync("git", args, { cwd, encoding: "utf8", env: gitEnv(), stdio: ["ignore", "pipe", "pipe"] });
}

export function gitFails(cwd, ...args) {
  try {
    git(cwd, ...args);
  } catch {
    return;
  }
  throw new Error(`git ${args.join(" ")} was expected to fail`);
}

export function backEnd(command, args) {
  try {
    return { ok: JSON.parse(execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], { encoding: "utf8", env: gitEnv() })) };
  } catch (failure) {
    return { err: JSON.parse(failure.stdout) };
  }
}

export async function setUpSuite() {
  const scratch = mkdtempSync(join(tmpdir(), "brisel-changes-"));
  home = scratch;
  // The identity libgit2 reads for the commits the page makes.
  git(scratch, "config", "--global", "user.name", "Ada Tester");
  git(scratch, "config", "--global", "user.email", "ada@example.com");
  let dist = process.env.BRISEL_UI_DIST;
  if (!dist) {
    dist = join(scratch, "dist");
    execFileSync("npm", ["run", "--silent", "build", "--", "--logLevel", "error"], {
      cwd: ui,
      env: { ...process.env, BRISEL_UI_OUT: dist },
      stdio: "inherit",
    });
  }
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  return { scratch, dist, browser, hosts: 0 };
}

export async function tearDownSuite(suite) {
  await suite?.browser?.close();
  if (suite?.scratch) rmSync(suite.scratch, { recursive: true, force: true });
}

// A test host that starts on `repo` in `view`, and a page showing it.
export async function openWorkspace(suite, repo, view) {
  const config = join(suite.scratch, `config-${++suite.hosts}`);
  const host = spawn(join(bin, "brisel-test-host"), ["--dist", suite.dist, "--argv", repo, `--${view}`, "--"], {
    env: { ...gitEnv(), XDG_CONFIG_HOME: config },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const base = await new Promise((resolveLine, reject) => {
    let text = "";
    host.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolveLine(text.split("\n")[0]);
    });
    host.on("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
  });
  const context = await suite.browser.newContext({ reducedMotion: "reduce", viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(base);
  return {
    page,
    problems,
    async close() {
      await context.close();
      host.kill();
    },
  };
}
