// The forge side of the page's end-to-end tests: a certificate authority made for the run, the
// fake forge of the back-end tests (tests/support/fake_forge.py) answering the forges' APIs over
// https, and `git http-backend` over https (tests/support/git_http_server.py) to clone from.
// brisel-forge-test-host trusts that authority and sends the *.forge.test hosts to the fake forge.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync, renameSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

function makeCertificates(dir) {
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  run("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Brisel e2e CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  run("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=forge.test");
  writeFileSync(join(dir, "server.ext"), "subjectAltName=DNS:*.forge.test,DNS:localhost\nextendedKeyUsage=serverAuth\n");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "server.ext");
}

async function waitForFile(path) {
  for (let i = 0; i < 200; i++) {
    if (existsSync(path)) return readFileSync(path, "utf8").trim();
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${path} never appeared`);
}

export class Forge {
  // `dir`: a folder of the run for certificates, routes and logs. `token`: the token the fake
  // forge expects (its log says only whether a request carried it).
  constructor(dir, token) {
    this.dir = dir;
    this.token = token;
    this.routes = [];
    this.children = [];
  }

  async start() {
    mkdirSync(this.dir, { recursive: true });
    makeCertificates(this.dir);
    this.ca = join(this.dir, "ca.pem");
    this.writeRoutes();
    const forge = spawn("python3", [join(source, "tests/support/fake_forge.py"), join(this.dir, "server.pem"),
      join(this.dir, "server.key"), join(this.dir, "routes.json"), join(this.dir, "log.jsonl"), join(this.dir, "port")],
    { stdio: "ignore" });
    this.children.push(forge);
    this.port = await waitForFile(join(this.dir, "port"));
  }

  // `git http-backend` for the repositories under `root`, over https, behind Basic authentication.
  async serveGit(root, user, password) {
    const portFile = join(this.dir, "git-port");
    const server = spawn("python3", [join(source, "tests/support/git_http_server.py"), "--root", root, "--user", user,
      "--password", password, "--port-file", portFile, "--log", join(this.dir, "git.log"),
      "--cert", join(this.dir, "server.pem"), "--key", join(this.dir, "server.key")], { stdio: "ignore" });
    this.children.push(server);
    this.gitPort = await waitForFile(portFile);
    return this.gitPort;
  }

  // The environment that lets brisel-forge-test-host reach this forge.
  hostEnv() {
    return { BRISEL_TEST_FORGE_CA: this.ca, BRISEL_TEST_FORGE_PORT: this.port };
  }

  writeRoutes() {
    const file = join(this.dir, "routes.json");
    writeFileSync(`${file}.tmp`, JSON.stringify({ token: this.token, routes: this.routes }));
    renameSync(`${file}.tmp`, file);
  }

  route(host, path, status, body) {
    this.routes = this.routes.filter((r) => !(r.host === host && r.path === path));
    this.routes.push({ host, path, status, body });
    this.writeRoutes();
  }

  requests() {
    const file = join(this.dir, "log.jsonl");
    if (!existsSync(file)) return [];
    return readFileSync(file, "utf8").split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
  }

  stop() {
    for (const child of this.children) child.kill();
  }
}
