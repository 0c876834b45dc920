// A stand-in for Kestrow's interface server in browser tests: serves the built page from
// dist/ and answers the bridge protocol over one WebSocket per window, with a small
// in-memory proxy and key-value store. Loopback only, on a free port.
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { WebSocketServer } from "ws";
import { seededPreferences } from "../browser/support.mjs";

const DIST = process.env.KESTROW_WEB_DIST ?? fileURLToPath(new URL("../../dist/", import.meta.url));
const MIME = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon", ".woff2": "font/woff2" };

const PAGE_POLICY = [
  "default-src 'self' data: filesystem: blob:",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'unsafe-inline' 'self'",
  "img-src 'self' data: https: blob:",
  "connect-src 'self'",
  "worker-src 'self' blob:",
].join("; ");

// Replies recorded from the real program (tests/support/recordKestrowReplies.mjs): the read commands
// of the session list answer with them, and a subscriber of session events receives the recorded
// messages.
const RECORDED_FILE = new URL("./recorded/replies.json", import.meta.url);
const RECORDED = existsSync(RECORDED_FILE) ? JSON.parse(readFileSync(RECORDED_FILE, "utf8")) : { replies: {}, sessionEvents: [] };

export async function startFakeKestrow({ onboarding = false } = {}) {
  const state = {
    config: { host: "127.0.0.1", port: 8800, enabled: true, request_body_threshold_bytes: 0, response_body_threshold_bytes: 0, capture_full_body_enabled: false },
    running: true,
    paused: false,
    store: new Map(Object.entries(seededPreferences({ onboarding }))), // the one preference store "kestrow.dat": key -> value
    calls: [],
    forwardRules: [], // what get_forward_rules_config answers
  };
  const sockets = new Set();

  const broadcast = (text, label) => {
    for (const socket of sockets) if (label === undefined || socket.label === label) socket.send(text);
  };

  const recorded = Object.fromEntries(Object.entries(RECORDED.replies).map(([cmd, value]) => [cmd, () => structuredClone(value)]));
  const handlers = {
    ...recorded,
    get_config: () => state.config,
    get_proxy_running: () => state.running,
    get_proxy_paused: () => state.paused,
    set_proxy_paused: ({ paused }) => (state.paused = !!paused),
    start_proxy: ({ config }) => {
      if (config) state.config = { ...config };
      state.running = true;
      return state.config.port;
    },
    stop_proxy: () => {
      state.running = false;
      return null;
    },
    confirm_exit: () => null,
    // The shell's own commands, as Kestrow's interface server answers them.
    "plugin:store|get": ({ key }) => (state.store.has(key) ? state.store.get(key) : null),
    "plugin:store|set": ({ key, value }) => {
      state.store.set(key, value ?? null);
      return null;
    },
    "plugin:store|delete": ({ key }) => state.store.delete(key),
    "plugin:store|save": () => null,
    // Every window hears a broadcast, the sender included; emit_to reaches that label only.
    "plugin:event|emit": ({ event, payload }) => {
      broadcast(JSON.stringify({ event, payload: payload ?? null }));
      return null;
    },
    "plugin:event|emit_to": ({ target, event, payload }) => {
      broadcast(JSON.stringify({ event, payload: payload ?? null }), target);
      return null;
    },
    "plugin:event|listen": () => null,
    "plugin:event|unlisten": () => null,
    subscribe_breakpoint_events: () => null,
    // No request waits at a breakpoint.
    get_pending_breakpoint_hits: () => [],
    subscribe_session_events: ({ onEvent }, socket) => {
      const channel = Number(String(onEvent ?? "").split(":")[1]);
      setTimeout(() => {
        for (const value of RECORDED.sessionEvents) socket?.send(JSON.stringify({ chan: channel, value }));
      }, 50);
      return null;
    },
    subscribe_system_proxy_events: () => null,
    get_system_proxy_status: () => ({ enabled: false, host: null, port: null, proxy_address: null, is_self_proxy: false }),
    get_network_info: () => ({ hostname: "fake", lan_ipv4: null, lan_ipv6: null, interfaces: [] }),
    refresh_tray_menu_command: () => null,
    // The page reads these on its first screen: no stored rules, recording working, a readable data file.
    get_forward_rules_config: () => structuredClone(state.forwardRules),
    get_recording_status: () => ({ ok: true, reason: null }),
    get_config_store_warnings: () => [],
    request_exit: () => null,
  };

  const run = (cmd, args, socket) => {
    state.calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) return { err: `Unknown command: ${cmd}` };
    return { ok: handler(args ?? {}, socket) ?? null };
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "POST" && url.pathname.startsWith("/ipc/")) {
      let body = "";
      for await (const chunk of req) body += chunk;
      let args;
      try {
        args = body ? JSON.parse(body) : {};
      } catch {
        res.writeHead(400).end("bad JSON");
        return;
      }
      const answer = run(decodeURIComponent(url.pathname.slice(5)), args);
      res.writeHead("err" in answer ? 400 : 200, { "content-type": "application/json" });
      res.end(JSON.stringify("err" in answer ? { error: answer.err } : answer.ok));
      return;
    }
    const relative = url.pathname === "/" ? "index.html" : normalize(url.pathname).replace(/^(\.\.[/\\])+/, "").replace(/^[/\\]+/, "");
    try {
      const data = await readFile(join(DIST, relative));
      const headers = { "content-type": MIME[extname(relative)] ?? "application/octet-stream" };
      // The policy Kestrow sends with its pages, so a page that breaks it fails here too.
      if (relative.endsWith(".html")) headers["content-security-policy"] = PAGE_POLICY;
      res.writeHead(200, headers);
      res.end(data);
    } catch {
      res.writeHead(404).end("not found");
    }
  });

  const wss = new WebSocketServer({ server, path: "/bridge" });
  wss.on("connection", (socket, request) => {
    socket.label = new URL(request.url, "http://127.0.0.1").searchParams.get("label") ?? "main";
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("message", (data) => {
      let message;
      try {
        message = JSON.parse(String(data));
      } catch {
        return;
      }
      if (typeof message.id === "number" && typeof message.cmd === "string") {
        socket.send(JSON.stringify({ id: message.id, ...run(message.cmd, message.args, socket) }));
      }
    });
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    state,
    /** Drops every bridge socket, as a restart of Kestrow would. */
    dropSockets() {
      for (const socket of sockets) socket.terminate();
    },
    async close() {
      for (const socket of sockets) socket.terminate();
      wss.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Run on its own: `node tests/support/fakeKestrow.mjs` serves dist/ for a manual look.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const fake = await startFakeKestrow();
  console.log(`fake Kestrow at ${fake.url}`);
}
