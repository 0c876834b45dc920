// Records replies of the real program for the stand-in server: starts the built kestrow (temporary
// HOME), sends two requests through its proxy to a loopback origin, then calls the read commands the
// page uses and writes their answers, and the session events the page received, into
// tests/support/recorded/replies.json. Run it again after a native record changes:
//   node tests/support/recordKestrowReplies.mjs
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { promisify } from "node:util";
import WebSocket from "ws";
import { startKestrow } from "./kestrowProgram.mjs";

const OUT_DIR = new URL("./recorded/", import.meta.url);
const run = promisify(execFile);
/** The read commands whose answers the stand-in replays; each with the arguments the page sends. */
const COMMANDS = [
  ["get_config", {}],
  ["get_proxy_running", {}],
  ["get_proxy_paused", {}],
  ["list_sessions", { filter: { page: 1, page_size: 200, sort_by: "created_at", sort_order: "desc" } }],
  ["list_connections", {}],
  ["get_domain_stats", {}],
  ["get_process_stats", {}],
  ["get_device_stats", {}],
  ["get_matched_rule_stats", {}],
  ["get_dns_source_stats", {}],
];

const origin = createServer((req, res) => res.end(`hello ${req.url}`));
await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
const kestrow = await startKestrow();
try {
  // The default bypass list tunnels loopback hosts untouched; the recorded exchanges must be sessions.
  await kestrow.recordLoopback();
  const base = new URL(kestrow.url);
  const token = base.searchParams.get("token");
  const ipc = async (command, args) => {
    const response = await fetch(`${base.origin}/ipc/${command}`, {
      method: "POST",
      headers: { "X-Kestrow-Token": token, "content-type": "application/json" },
      body: JSON.stringify(args),
    });
    return response.json();
  };

  // The session events as a subscribed window receives them: a bridge socket with the cookie that
  // the launch address sets.
  const launch = await fetch(kestrow.url, { redirect: "manual" });
  const cookie = (launch.headers.get("set-cookie") ?? "").split(";")[0];
  const socket = new WebSocket(`ws://${base.host}/bridge?label=main`, { headers: { Cookie: cookie, Origin: base.origin } });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  const channelMessages = [];
  // A frame holds one message or, when several were waiting, an array of them.
  socket.on("message", (data) => {
    const frame = JSON.parse(String(data));
    for (const message of Array.isArray(frame) ? frame : [frame]) {
      if (message.chan === 1 && "value" in message) channelMessages.push(message.value);
    }
  });
  socket.send(JSON.stringify({ id: 1, cmd: "subscribe_session_events", args: { onEvent: "__CHANNEL__:1" } }));
  await new Promise((resolve) => setTimeout(resolve, 300));

  const target = `http://127.0.0.1:${origin.address().port}`;
  for (const path of ["/recorded/one?x=1", "/recorded/two"]) {
    await run("curl", ["-sS", "-o", "/dev/null", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, `${target}${path}`]);
  }
  await new Promise((resolve) => setTimeout(resolve, 1000));
  socket.close();

  const replies = {};
  for (const [command, args] of COMMANDS) replies[command] = await ipc(command, args);
  mkdirSync(OUT_DIR, { recursive: true });
  writeFileSync(new URL("replies.json", OUT_DIR), JSON.stringify({ replies, sessionEvents: channelMessages }, null, 2) + "\n");
  console.log(`recorded ${COMMANDS.length} replies and ${channelMessages.length} channel messages`);
} finally {
  await kestrow.stop();
  origin.close();
}
