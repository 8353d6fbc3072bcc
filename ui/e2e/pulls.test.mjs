// End-to-end checks of the change-request view and review and of the settings dialog (accounts,
// identity, appearance, account repositories) in Debian's Chromium, against
// brisel-forge-test-host and the fake forge of the back-end tests.
//
//   BRISEL_BIN       the build folder holding brisel-forge-test-host (default ../build-test)
//   BRISEL_UI_DIST   a built page (default: built now into a temporary folder)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Forge } from "./forge.mjs";
import { WAIT_LIMIT_MS, bin, env, git, gitEnv, ownConfiguration, setUp, tearDown, textBecomes, until } from "./support.mjs";

// The token the fake forge expects. It must never show up in the session, a log or any output.
const TOKEN = "tok-e2e-Vq27-never-shown";

let scratch, forge, config, credentials, repo;
const hosts = [];
const hostOutput = [];

function gitInput(cwd, input, ...args) {
  return execFileSync("git", args, { cwd, encoding: "utf8", env: gitEnv(), input });
}

// A repository on "main" with a branch of its own and its origin on the fake GitHub.
function appRepository() {
  const dir = join(scratch, "app");
  git(scratch, "init", "-q", "-b", "main", dir);
  writeFileSync(join(dir, "README"), "hello\n");
  git(dir, "add", "README");
  git(dir, "commit", "-q", "-m", "First");
  git(dir, "checkout", "-q", "-b", "feature/login");
  writeFileSync(join(dir, "login.txt"), "login\n");
  git(dir, "add", "login.txt");
  git(dir, "commit", "-q", "-m", "Login");
  git(dir, "checkout", "-q", "main");
  git(dir, "remote", "add", "origin", "https://github.forge.test/octo/app.git");
  return dir;
}

// A bare repository served over https to clone from.
function servedRepository(root) {
  mkdirSync(root, { recursive: true });
  const work = join(scratch, "served-work");
  git(scratch, "init", "-q", "-b", "main", work);
  writeFileSync(join(work, "project.txt"), "project\n");
  git(work, "add", "project.txt");
  git(work, "commit", "-q", "-m", "Project");
  git(scratch, "clone", "-q", "--bare", work, join(root, "project.git"));
}

async function startHost(args) {
  const host = spawn(join(bin, "brisel-forge-test-host"), ["--dist", env.dist, "--argv", ...args, "--"], {
    env: { ...ownConfiguration(), ...forge.hostEnv(), XDG_CONFIG_HOME: config },
    stdio: ["ignore", "pipe", "pipe"],
  });
  hosts.push(host);
  host.stderr.on("data", (chunk) => hostOutput.push(String(chunk)));
  const address = await new Promise((resolveLine, reject) => {
    let text = "";
    host.stdout.on("data", (chunk) => {
      text += chunk;
      hostOutput.push(String(chunk));
      if (text.includes("\n")) resolveLine(text.split("\n")[0]);
    });
    host.on("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
  });
  return { host, base: address };
}

async function stopHost(host) {
  const ended = new Promise((r) => host.once("exit", r));
  host.kill();
  await ended;
}

async function openPage(base) {
  const context = await env.browser.newContext({ reducedMotion: "reduce" });
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  const page = await context.newPage();
  const output = [];
  page.on("pageerror", (e) => output.push(e.message));
  page.on("console", (m) => output.push(m.text()));
  await page.goto(base);
  return { context, page, output };
}

function opened(base) {
  return fetch(new URL("/stand-in/opened", base), {
    headers: { "X-Brisel-Token": new URL(base).searchParams.get("token") },
  }).then((r) => r.json());
}

function queuePicker(base, answer) {
  return fetch(new URL("/stand-in/picker", base), {
    method: "POST",
    headers: { "X-Brisel-Token": new URL(base).searchParams.get("token") },
    body: JSON.stringify(answer),
  });
}

function sessionFile() {
  return readFileSync(join(config, "com.tolvanhaus.brisel", "session.json"), "utf8");
}

before(async () => {
  ({ scratch } = await setUp());
  config = join(scratch, "config");
  credentials = join(scratch, "credentials");
  git(scratch, "config", "--global", "credential.helper", `store --file=${credentials}`);
  git(scratch, "config", "--global", "user.name", "Ada Global");
  git(scratch, "config", "--global", "user.email", "ada@example.com");
  repo = appRepository();
  forge = new Forge(join(scratch, "forge"), TOKEN);
  await forge.start();
  const served = join(scratch, "served");
  servedRepository(served);
  const gitPort = await forge.serveGit(served, "ada", TOKEN);
  // Credentials git already holds: the one the user reads the fake GitHub with, and the one for
  // the https server the account's repositories are cloned from.
  for (const host of ["github.forge.test", `localhost:${gitPort}`]) {
    gitInput(scratch, `protocol=https\nhost=${host}\nusername=ada\npassword=${TOKEN}\n\n`, "credential", "approve");
  }
});

after(async () => {
  for (const host of hosts) host.kill();
  forge?.stop();
  await tearDown();
});

// Nothing the page, the host or the session holds may carry the token.
function assertTokenNowhere(pageOutput) {
  assert.ok(!sessionFile().includes(TOKEN), "the token is not in the session");
  assert.ok(!hostOutput.join("").includes(TOKEN), "the token is not in the host's output");
  assert.ok(!pageOutput.join("\n").includes(TOKEN), "the token is not in the page's console");
  assert.ok(!readFileSync(join(scratch, ".gitconfig"), "utf8").includes(TOKEN), "the token is not in git's config");
  assert.ok(!JSON.stringify(forge.requests()).includes(TOKEN), "the forge's log says only that the token came");
  assert.ok(forge.requests().some((r) => r.host === "localhost" && r.auth === "token"), "it did come");
}

const PULLS = "/api/v3/repos/octo/app/pulls?state=open&per_page=50";
const REQUESTS = [
  { number: 7, title: "Add the login page", user: { login: "octo" }, head: { ref: "feature/login" }, base: { ref: "main" },
    draft: false, html_url: "https://github.forge.test/octo/app/pull/7", review_comments: 1 },
  { number: 8, title: "Only on the remote", user: { login: "bob" }, head: { ref: "remote-only" }, base: { ref: "main" },
    draft: true, html_url: "javascript:alert(1)", review_comments: 0 },
];
const TABLE = "| a | b |\n|---|---|\n| 1 | 2 |";

function routeDiscussion() {
  const at = (n, what) => `/api/v3/repos/octo/app/${what === "issues" ? "issues" : "pulls"}/${n}/${what === "issues" ? "comments" : what}?per_page=100`;
  forge.route("github.forge.test", at(7, "reviews"), 200, [
    { user: { login: "bob" }, state: "APPROVED", body: "", submitted_at: "2024-01-02T00:00:00Z" },
    { user: { login: "carol" }, state: "CHANGES_REQUESTED", body: "Please **rename** `x`", submitted_at: "" },
    { user: { login: "dan" }, state: "PENDING", body: "draft" },
  ]);
  forge.route("github.forge.test", at(7, "comments"), 200, [
    { user: { login: "bob" }, body: "first on a", created_at: "", path: "a.txt", line: 3, diff_hunk: "@@ -1,3 +1,3 @@\n-old\n+new", position: 1 },
    { user: { login: "carol" }, body: "on b", created_at: "", path: "b.txt", line: null, original_line: 5, position: null },
    { user: { login: "dan" }, body: "second on a", created_at: "", path: "a.txt", line: 9, position: 2 },
  ]);
  forge.route("github.forge.test", at(7, "issues"), 200, [
    { user: { login: "erin" }, body: `See [the guide](https://evil.example/x) first.\n\n${TABLE}\n\n<img src=x onerror=alert(1)>`, created_at: "" },
  ]);
}

describe("change requests", () => {
  it("lists the forge's requests, reviews one, checks its branch out, and closes the review when the repository changes", async () => {
    forge.route("github.forge.test", PULLS, 200, REQUESTS);
    routeDiscussion();
    const { host, base } = await startHost([repo, "pulls"]);
    const { context, page, output } = await openPage(base);

    await page.locator(".pull").nth(1).waitFor();
    const head = page.locator(".pulls .panel-head");
    assert.equal(await head.locator("span").first().textContent(), "Open pull requests");
    assert.equal(await head.locator(".num").textContent(), "2");
    const [first, second] = [page.locator(".pull").nth(0), page.locator(".pull").nth(1)];
    assert.equal(await first.locator(".pull-title").textContent(), "Add the login page");
    assert.equal(await first.locator(".pull-branches").textContent(), "feature/login → main");
    assert.match(await first.locator(".pull-meta").textContent(), /1 comment$/);
    assert.equal(await second.locator(".pull-draft").textContent(), "draft");
    assert.equal(await second.locator(".pull-hint").textContent(), "fetch to get remote-only");
    // A page address that is not a web page is never handed to the opener.
    assert.ok(await second.getByRole("button", { name: "Open on the web" }).isDisabled());

    await first.getByRole("button", { name: "Review" }).click();
    const review = page.locator(".review");
    await review.locator(".review-state").first().waitFor();
    assert.deepEqual(await review.locator(".review-state").evaluateAll((e) => e.map((x) => [x.className, x.textContent])), [
      ["review-state approved", "approved"],
      ["review-state changes-requested", "changes requested"],
    ]);
    assert.equal(await review.locator(".review-row strong").first().textContent(), "rename");
    assert.deepEqual(await review.locator(".review-file-head").allTextContents(), ["a.txt", "b.txt"]);
    assert.deepEqual(await review.locator(".review-file").nth(0).locator(".review-body").allTextContents(), ["first on a", "second on a"]);
    assert.deepEqual(await review.locator(".review-line").allTextContents(), ["line 3", "line 9", "line 5"]);
    assert.equal(await review.locator(".review-file").nth(1).locator(".review-outdated").textContent(), "outdated");
    assert.equal(await review.locator(".review-context").first().textContent(), "@@ -1,3 +1,3 @@\n-old\n+new");

    // The conversation's markdown: the link is shown and never followed, the table and the tag are text.
    const said = review.locator(".md").last();
    assert.equal(await said.locator("p").nth(1).textContent(), "| a | b | |---|---| | 1 | 2 |");
    assert.equal(await said.locator("p").nth(2).textContent(), "<img src=x onerror=alert(1)>");
    assert.equal(await review.locator("a, img").count(), 0);
    const link = said.locator(".md-link");
    assert.equal(await link.getAttribute("title"), "https://evil.example/x");
    await link.click();
    await review.getByRole("button", { name: "Open on the web" }).click();
    let asked = [];
    for (const end = Date.now() + 30_000; asked.length === 0 && Date.now() < end; ) {
      await page.waitForTimeout(100);
      asked = await opened(base);
    }
    assert.deepEqual(asked, ["https://github.forge.test/octo/app/pull/7"]);
    assert.equal(page.url(), base);

    await review.getByRole("button", { name: "← All requests" }).click();
    await page.locator(".pull").first().getByRole("button", { name: "Check out" }).click();
    await page.getByText("On feature/login").waitFor();
    assert.equal(git(repo, "symbolic-ref", "--short", "HEAD").trim(), "feature/login");

    // A review open in one repository closes when another one is shown.
    await page.locator(".pull").first().getByRole("button", { name: "Review" }).click();
    await page.locator(".review").waitFor();
    const other = join(scratch, "plain");
    git(scratch, "init", "-q", "-b", "main", other);
    git(other, "commit", "-q", "--allow-empty", "-m", "Empty");
    await queuePicker(base, other);
    await page.keyboard.press("Control+o");
    const noRemote = page.locator(".pulls .empty-state");
    await noRemote.getByText("Could not read change requests").waitFor();
    assert.equal(await noRemote.locator(".empty-body").textContent(), "this repository has no remote");
    assert.equal(await page.locator(".review").count(), 0);

    assert.ok(output.every((line) => !line.includes(TOKEN)));
    await context.close();
    await stopHost(host);
  });
});

describe("settings", () => {
  it("adds an account checked against the forge, lists and clones its repositories, and signs out", async () => {
    const { host, base } = await startHost([repo]);
    const { context, page, output } = await openPage(base);
    await page.locator(".app").waitFor();
    forge.route("localhost", "/api/v1/user", 401, { message: "token is required" });
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    // The remote's host, signed in with what git already holds.
    const remoteHost = dialog.locator(".account", { hasText: "github.forge.test" });
    await textBecomes(remoteHost.locator(".account-what"), "Signed in as ada · GitHub");

    await dialog.getByRole("button", { name: "Add an account" }).click();
    await dialog.getByLabel("Host").selectOption({ label: "Gitea or Forgejo" });
    assert.equal(await dialog.getByLabel("Address").inputValue(), "");
    await dialog.getByLabel("Address").fill("localhost");
    await dialog.getByLabel("Username").fill("ada");
    await dialog.getByLabel("Access token").fill("not-the-token");
    await dialog.getByRole("button", { name: "Check it" }).click();
    const error = dialog.locator(".settings-error");
    await error.waitFor();
    assert.equal(await error.textContent(), "the host did not accept that token — check it has not expired, and that it covers reading your account");
    assert.equal(await dialog.getByLabel("Address").inputValue(), "localhost", "what was typed stays");

    forge.route("localhost", "/api/v1/user", 200, { login: "ada", username: "ada" });
    await dialog.getByLabel("Access token").fill(TOKEN);
    await dialog.getByRole("button", { name: "Check it" }).click();
    await dialog.locator(".settings-ok").waitFor();
    assert.equal(await dialog.locator(".settings-ok").textContent(), "localhost says this token belongs to ada.");
    await dialog.getByRole("button", { name: "Save" }).click();
    const account = dialog.locator(".account", { hasText: "localhost" });
    await textBecomes(account.locator(".account-what"), "Signed in as ada · Gitea or Forgejo");
    assert.ok(readFileSync(credentials, "utf8").includes(`https://ada:${TOKEN}@localhost\n`), "stored by the credential helper");

    // The repositories: one read at once, then one for the query after the typing pauses.
    const list = "/api/v1/user/repos?limit=50";
    forge.route("localhost", list, 200, [
      { full_name: "ada/project", clone_url: `https://localhost:${forge.gitPort}/project.git`, private: true, description: "The project" },
      { full_name: "ada/elsewhere", clone_url: "http://localhost/elsewhere.git", private: false },
    ]);
    forge.route("localhost", `${list}&q=proj`, 200, [
      { full_name: "ada/project", clone_url: `https://localhost:${forge.gitPort}/project.git`, private: true },
    ]);
    await account.getByRole("button", { name: "Repositories" }).click();
    const repos = dialog.locator(".repo");
    await repos.nth(1).waitFor();
    assert.equal(await repos.nth(0).locator(".repo-private").textContent(), "Private");
    // A clone address that is not https on the account's host is refused before anything runs.
    await repos.nth(1).getByRole("button", { name: "Clone" }).click();
    assert.match(await dialog.locator(".settings-error").textContent(), /not https on localhost/);

    const before = forge.requests().length;
    // "p", "pr", "pro", "proj" typed within one task of the page: well inside the pause.
    await dialog.getByLabel("Search").evaluate((input) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      for (const text of ["p", "pr", "pro", "proj"]) {
        set.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await repos.nth(1).waitFor({ state: "detached" });
    await page.waitForTimeout(400);
    const searched = forge.requests().slice(before).map((r) => r.path).filter((path) => path.startsWith(list));
    assert.deepEqual(searched, [`${list}&q=proj`], "one call, for the whole query");
    assert.equal(await repos.count(), 1);

    const into = join(scratch, "clones");
    mkdirSync(into);
    await queuePicker(base, into);
    await repos.nth(0).getByRole("button", { name: "Clone" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(existsSync(join(into, "project", "project.txt")), "cloned into the chosen folder under its name");
    // The clone opens in its tab; a dialog opened before it shows would be the other tab's.
    await page.locator(".toolbar .repo-id .name", { hasText: "project" }).waitFor();

    await page.keyboard.press("Control+,");
    const signedIn = dialog.locator(".account", { hasText: "localhost" });
    await signedIn.getByRole("button", { name: "Sign out" }).click();
    await signedIn.waitFor({ state: "detached" });
    assert.ok(!readFileSync(credentials, "utf8").includes("@localhost\n"), "the credential is gone");
    assert.throws(() => git(scratch, "config", "--global", "--get", "brisel.account.localhost.kind"), "and so is its key");
    await page.keyboard.press("Escape");

    assertTokenNowhere(output);
    await context.close();
    await stopHost(host);
  });

  it("sets the identity and the appearance at once, and both survive a restart", async () => {
    let { host, base } = await startHost([repo]);
    let { context, page } = await openPage(base);
    await page.locator(".app").waitFor();
    await page.keyboard.press("Control+,");
    let dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Identity" }).click();
    assert.match(await dialog.locator(".settings-lead").textContent(), /^Inherited from your global config/);
    await dialog.getByLabel("Name").fill("  Ada Local  ");
    await dialog.getByLabel("Email").fill("ada@local.example");
    await dialog.getByRole("button", { name: "Set for this repository" }).click();
    await page.getByText("Identity set for this repository").waitFor();
    assert.equal(git(repo, "config", "--local", "user.name").trim(), "Ada Local");

    await dialog.getByRole("button", { name: "Appearance" }).click();
    await dialog.getByRole("radio", { name: /^Dark/ }).check();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await dialog.getByRole("checkbox", { name: /^Kana behind the window/ }).uncheck();
    await page.locator("canvas.kana-field").waitFor({ state: "detached" });
    await dialog.getByRole("checkbox", { name: /^Side by side/ }).check();
    await dialog.getByRole("button", { name: "Done" }).click();
    await until(() => {
      try {
        const stored = JSON.parse(sessionFile());
        return stored["brisel.theme"] === "dark" && stored["brisel.texture"] === false && stored["brisel.diff"]?.mode === "split";
      } catch {
        return false;
      }
    }, "the appearance stored");
    await context.close();
    await stopHost(host);

    ({ host, base } = await startHost([repo]));
    ({ context, page } = await openPage(base));
    await page.locator(".app").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.equal(await page.locator("canvas.kana-field").count(), 0);
    await page.keyboard.press("Control+,");
    dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Appearance" }).click();
    assert.ok(await dialog.getByRole("checkbox", { name: /^Side by side/ }).isChecked());
    assert.ok(!(await dialog.getByRole("checkbox", { name: /^Wrap long lines/ }).isChecked()));
    await dialog.getByRole("button", { name: "Identity" }).click();
    assert.equal(await dialog.locator(".settings-lead").textContent(), "This repository has its own identity. Clearing it falls back to your global config.");
    assert.equal(await dialog.getByLabel("Name").inputValue(), "Ada Local");
    await context.close();
    await stopHost(host);
  });
});
