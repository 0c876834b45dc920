// Starts the built kestrow for browser tests: a temporary HOME, a free proxy port and a free
// interface port, its console in HOME/kestrow.log. The interface address is read from the
// "interface-url" file the program writes into its data directory.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, openSync, closeSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { seededPreferences } from "../browser/support.mjs";

const REPO = resolve(fileURLToPath(new URL("../../../../../", import.meta.url)));

/** The program under test: KESTROW_BIN, else the debug build's. */
export const KESTROW_BIN = process.env.KESTROW_BIN ?? join(REPO, "build/debug/apps/desktop/host/kestrow");

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const running = new Set();
// A test runner that dies mid-test still takes its programs with it.
process.once("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

/**
 * `again` restarts on the HOME (and proxy port) of an earlier program stopped with keepHome;
 * `env(home)` gives variables to add to (or replace in) the program's environment; `onboarding`
 * starts with the first-run guide still to do.
 */
export async function startKestrow({ startTimeoutMs = 20000, again, env: extraEnv, onboarding = false } = {}) {
  if (!existsSync(KESTROW_BIN)) throw new Error(`${KESTROW_BIN} is not built`);
  const home = again?.home ?? mkdtempSync(join(tmpdir(), "kestrow-web-"));
  const proxyPort = again?.proxyPort ?? (await freePort());
  const interfacePort = await freePort();
  mkdirSync(join(home, ".kestrow"), { recursive: true });
  rmSync(join(home, ".local", "share", "dev.kestrow.desktop", "interface-url"), { force: true });
  if (!again) writeFileSync(
    join(home, ".kestrow", "kestrow.dat"),
    JSON.stringify({
      proxyConfig: {
        proxy_host: "127.0.0.1",
        proxy_port: proxyPort,
        proxy_enabled: true,
        enable_mitm: false,
        dns_config: { custom_servers: [], hosts: {}, enable_dot: false, cache_ttl: 60 },
        max_sessions: 10000,
      },
    }),
  );
  const dataDir = join(home, ".local", "share", "dev.kestrow.desktop");
  if (!again) {
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(dataDir, "kestrow.dat"), JSON.stringify(seededPreferences({ onboarding })), { mode: 0o600 });
  }
  // KESTROW_SYSTEM_ROOT: the system trust store is a directory of the test's, never the machine's.
  const env = {
    ...process.env,
    HOME: home,
    KESTROW_INTERFACE_PORT: String(interfacePort),
    KESTROW_SYSTEM_ROOT: join(home, "system-root"),
  };
  for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "KESTROW_LOG", "KESTROW_SOURCE_DIR"]) delete env[name];
  Object.assign(env, extraEnv?.(home));
  const logFile = join(home, "kestrow.log");
  const log = openSync(logFile, "w");
  const child = spawn(KESTROW_BIN, [], { cwd: home, env, stdio: ["ignore", log, log] });
  closeSync(log);
  running.add(child);
  let exited = false;
  const exit = new Promise((resolveExit) =>
    child.once("exit", (code, signal) => {
      exited = true;
      running.delete(child);
      resolveExit({ code, signal });
    }),
  );

  const program = {
    home,
    proxyPort,
    interfacePort,
    dataDir,
    url: "",
    log: () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : ""),
    /** Settles with { code, signal } when the program has ended, however it ended. */
    exited: () => exit,
    /** The interface's preference file as Kestrow last saved it ({} before the first save). */
    preferences() {
      const file = join(dataDir, "kestrow.dat");
      return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
    },
    /** A command through the script route, as the page's bindings would call it. */
    async ipc(command, args = {}) {
      const address = new URL(program.url);
      const response = await fetch(`${address.origin}/ipc/${command}`, {
        method: "POST",
        headers: { "X-Kestrow-Token": address.searchParams.get("token"), "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      const value = await response.json();
      if (response.status !== 200) throw new Error(`${command}: ${response.status} ${JSON.stringify(value)}`);
      return value;
    },
    /** Takes the loopback hosts off the default bypass list, so that loopback origins are recorded. */
    async recordLoopback() {
      const loopback = ["localhost", "127.0.0.1", "::1"];
      const bypass = await program.ipc("get_bypass_list");
      const kept = (bypass.Blacklist ?? []).filter((entry) => !loopback.includes(entry.Exact));
      await program.ipc("update_bypass_list", { bypassMode: { Blacklist: kept } });
    },
    /** SIGTERM, then SIGKILL after 10 s; the temporary HOME goes with it unless keepHome. */
    async stop({ keepHome = false } = {}) {
      if (!exited) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
        await exit;
        clearTimeout(timer);
      }
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };

  const urlFile = join(dataDir, "interface-url");
  const deadline = Date.now() + startTimeoutMs;
  while (!program.url) {
    if (exited) {
      const output = program.log();
      await program.stop();
      throw new Error(`kestrow exited at start:\n${output}`);
    }
    if (Date.now() > deadline) {
      const output = program.log();
      await program.stop();
      throw new Error(`kestrow wrote no interface address within ${startTimeoutMs} ms:\n${output}`);
    }
    const text = existsSync(urlFile) ? readFileSync(urlFile, "utf8") : "";
    if (text.endsWith("\n")) program.url = text.trim();
    else await sleep(50);
  }
  return program;
}
