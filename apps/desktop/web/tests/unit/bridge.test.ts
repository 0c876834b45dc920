import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  Bridge,
  BridgeError,
  READ_BUDGET_BURST_CHARS,
  READ_BUDGET_CHARS_PER_SECOND,
  READ_REPORT_CHARS,
  READ_REPORT_DELAY_MS,
} from "../../src/shell/bridge";
import { FakeSocket } from "./fakeSocket";

function makeBridge(label = "main", url = "ws://127.0.0.1:1/bridge") {
  return new Bridge({
    url,
    label,
    createSocket: (url) => new FakeSocket(url),
    reconnectDelaysMs: [100, 200],
    connectTimeoutMs: 1000,
  });
}

describe("bridge protocol", () => {
  beforeEach(() => {
    FakeSocket.all = [];
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("sends {id, cmd, args} and resolves with the ok value", async () => {
    const bridge = makeBridge();
    const result = bridge.invoke("get_proxy_running", { a: 1 });
    const socket = FakeSocket.latest();
    socket.open();
    const [call] = socket.calls();
    expect(call).toEqual({ id: call!.id, cmd: "get_proxy_running", args: { a: 1 } });
    socket.receive({ id: call!.id, ok: true });
    await expect(result).resolves.toBe(true);
  });

  it("rejects with the native error text itself, not an Error", async () => {
    const bridge = makeBridge();
    const result = bridge.invoke("stop_proxy");
    const socket = FakeSocket.latest();
    socket.open();
    socket.receive({ id: socket.calls()[0]!.id, err: "Failed to stop: busy" });
    await expect(result).rejects.toBe("Failed to stop: busy");
  });

  it("answers a command without result with null", async () => {
    const bridge = makeBridge();
    const result = bridge.invoke("stop_proxy");
    const socket = FakeSocket.latest();
    socket.open();
    socket.receive({ id: socket.calls()[0]!.id, ok: null });
    await expect(result).resolves.toBeNull();
  });

  it("fails calls in flight with a clear error when the socket drops, then reconnects", async () => {
    const bridge = makeBridge();
    const pending = bridge.invoke("send_request", {});
    const first = FakeSocket.latest();
    first.open();
    first.drop();
    await expect(pending).rejects.toBeInstanceOf(BridgeError);
    await expect(pending).rejects.toThrow("Connection to Kestrow was lost before send_request answered");
    expect(bridge.connectionState).toBe("connecting");

    vi.advanceTimersByTime(100);
    const second = FakeSocket.latest();
    expect(second).not.toBe(first);
    const later = bridge.invoke("get_config");
    second.open();
    second.receive({ id: second.calls()[0]!.id, ok: { port: 8800 } });
    await expect(later).resolves.toEqual({ port: 8800 });
  });

  it("fails a call that cannot be sent within the connect time limit", async () => {
    const bridge = makeBridge();
    const result = bridge.invoke("get_config");
    const assertion = expect(result).rejects.toThrow("Kestrow is not reachable; get_config was not sent");
    vi.advanceTimersByTime(1000);
    await assertion;
  });

  it("keeps retrying with the last delay while the server is away", () => {
    const bridge = makeBridge();
    bridge.connect();
    FakeSocket.latest().drop();
    vi.advanceTimersByTime(100);
    FakeSocket.latest().drop();
    vi.advanceTimersByTime(200);
    FakeSocket.latest().drop();
    vi.advanceTimersByTime(200);
    expect(FakeSocket.all).toHaveLength(4);
    bridge.close();
    vi.advanceTimersByTime(1000);
    expect(FakeSocket.all).toHaveLength(4);
  });

  it("delivers channel messages in order and resubscribes on the new socket after a drop", async () => {
    const bridge = makeBridge();
    const received: unknown[] = [];
    const channel = bridge.createChannel<number>((m) => received.push(m));
    const subscribed = bridge.invoke("subscribe_session_events", { onEvent: channel });
    const first = FakeSocket.latest();
    first.open();
    const call = first.calls()[0]!;
    expect(call.args).toEqual({ onEvent: `__CHANNEL__:${channel.id}` });
    first.receive({ id: call.id, ok: null });
    await subscribed;
    first.receive({ chan: channel.id, value: 1 });
    first.receive({ chan: channel.id, value: 2 });

    first.drop();
    vi.advanceTimersByTime(100);
    const second = FakeSocket.latest();
    second.open();
    expect(second.calls().map((c) => [c.cmd, c.args])).toEqual([
      ["subscribe_session_events", { onEvent: `__CHANNEL__:${channel.id}` }],
    ]);
    second.receive({ chan: channel.id, value: 3 });
    expect(received).toEqual([1, 2, 3]);
  });

  it("handles the messages of a packed frame in order and reports a gap to its channel", async () => {
    const bridge = makeBridge();
    const received: unknown[] = [];
    const channel = bridge.createChannel<number>((m) => received.push(m));
    channel.ongap = (missed) => received.push(`gap ${missed}`);
    const subscribed = bridge.invoke("subscribe_session_events", { onEvent: channel });
    const socket = FakeSocket.latest();
    socket.open();
    const config = bridge.invoke("get_config");
    const [subscribe, getConfig] = socket.calls();
    socket.receive([
      { id: subscribe!.id, ok: null },
      { chan: channel.id, value: 1 },
      { id: getConfig!.id, ok: "config" },
      { chan: channel.id, value: 2 },
      { chan: channel.id, gap: 5 },
      { chan: channel.id, value: 8 },
    ]);
    await subscribed;
    await expect(config).resolves.toBe("config");
    expect(received).toEqual([1, 2, "gap 5", 8]);
  });

  it("reports the frames it has handled on a socket that asked for it, in few messages, and from zero after a drop", () => {
    const reads = (socket: FakeSocket) => socket.sent.filter((f) => "read" in f);
    const quiet = makeBridge();
    quiet.invoke("get_config").catch(() => {});
    FakeSocket.latest().open();
    FakeSocket.latest().receive({ chan: 9, value: 1 });
    vi.advanceTimersByTime(READ_REPORT_DELAY_MS);
    expect(reads(FakeSocket.latest())).toEqual([]);

    const bridge = makeBridge("main", "ws://127.0.0.1:1/bridge?label=main&reads=1");
    bridge.invoke("get_config").catch(() => {});
    const socket = FakeSocket.latest();
    socket.open();
    for (let n = 0; n < 3; n += 1) socket.receive({ chan: 9, value: n });
    expect(reads(socket)).toEqual([]);
    vi.advanceTimersByTime(READ_REPORT_DELAY_MS);
    expect(reads(socket)).toEqual([{ read: 3 }]);
    // A large frame is reported at once.
    socket.receive({ chan: 9, value: "x".repeat(READ_REPORT_CHARS) });
    expect(reads(socket)).toEqual([{ read: 3 }, { read: 1 }]);
    // Frames of a dropped socket are not reported on the next one.
    socket.receive({ chan: 9, value: 4 });
    socket.drop();
    vi.advanceTimersByTime(100);
    const next = FakeSocket.latest();
    expect(next).not.toBe(socket);
    next.open();
    next.receive({ chan: 9, value: 5 });
    vi.advanceTimersByTime(READ_REPORT_DELAY_MS);
    expect(reads(next)).toEqual([{ read: 1 }]);
    expect(reads(socket)).toEqual([{ read: 3 }, { read: 1 }]);
  });

  it("under a flood reports its reads only as fast as its intake budget refills, and catches up once it is quiet", () => {
    const bridge = makeBridge("main", "ws://127.0.0.1:1/bridge?label=main&reads=1");
    bridge.invoke("get_config").catch(() => {});
    const socket = FakeSocket.latest();
    socket.open();
    const reported = () => socket.sent.reduce((sum, frame) => sum + (typeof frame.read === "number" ? frame.read : 0), 0);
    // Frames of about a tenth of the saved-up budget each; three budgets' worth arrive at once.
    const value = "x".repeat(READ_BUDGET_BURST_CHARS / 10 - 20);
    for (let n = 0; n < 30; n += 1) socket.receive({ chan: 9, value });
    const framesPerSecond = READ_BUDGET_CHARS_PER_SECOND / (READ_BUDGET_BURST_CHARS / 10);
    // The saved-up budget covers the first ten at once (the burst), the next ones come as it refills.
    expect(reported()).toBeGreaterThanOrEqual(9);
    expect(reported()).toBeLessThanOrEqual(10);
    vi.advanceTimersByTime(500);
    expect(reported()).toBeLessThanOrEqual(10 + framesPerSecond / 2);
    expect(reported()).toBeGreaterThanOrEqual(8 + framesPerSecond / 2);
    // Quiet: everything is reported in the end.
    vi.advanceTimersByTime(5000);
    expect(reported()).toBe(30);
    // A frame larger than the whole budget is reported once the budget is full, not never.
    socket.receive({ chan: 9, value: "x".repeat(READ_BUDGET_BURST_CHARS * 2) });
    vi.advanceTimersByTime(1000);
    expect(reported()).toBe(31);
  });

  it("reports an answer's frame at once, however large, and it leaves the stream's budget whole", async () => {
    const bridge = makeBridge("main", "ws://127.0.0.1:1/bridge?label=main&reads=1");
    const page = bridge.invoke("list_sessions");
    const socket = FakeSocket.latest();
    socket.open();
    const reported = () => socket.sent.reduce((sum, frame) => sum + (typeof frame.read === "number" ? frame.read : 0), 0);
    // A page of stored sessions: several budgets' worth of characters in one answer.
    socket.receive({ id: socket.calls()[0]!.id, ok: "x".repeat(READ_BUDGET_BURST_CHARS * 6) });
    await expect(page).resolves.toHaveLength(READ_BUDGET_BURST_CHARS * 6);
    expect(reported()).toBe(1);
    // The live stream that follows is taken in as if no answer had come: the burst covers it.
    const value = "x".repeat(READ_BUDGET_BURST_CHARS / 10 - 20);
    for (let n = 0; n < 9; n += 1) socket.receive({ chan: 9, value });
    vi.advanceTimersByTime(READ_REPORT_DELAY_MS);
    expect(reported()).toBe(10);
    // A stream frame larger than the budget leaves it empty, not in debt: the next budget's worth
    // of frames goes within a second of refill.
    vi.advanceTimersByTime(1000);
    socket.receive({ chan: 9, value: "x".repeat(READ_BUDGET_BURST_CHARS * 5) });
    vi.advanceTimersByTime(1000);
    expect(reported()).toBe(11);
    for (let n = 0; n < 5; n += 1) socket.receive({ chan: 9, value });
    vi.advanceTimersByTime(1000);
    expect(reported()).toBe(16);
  });

  it("does not replay a subscription the server refused", async () => {
    const bridge = makeBridge();
    const channel = bridge.createChannel<number>();
    const subscribed = bridge.invoke("subscribe_breakpoint_events", { onEvent: channel });
    const first = FakeSocket.latest();
    first.open();
    first.receive({ id: first.calls()[0]!.id, err: "no" });
    await expect(subscribed).rejects.toBe("no");
    first.drop();
    vi.advanceTimersByTime(100);
    FakeSocket.latest().open();
    expect(FakeSocket.latest().calls()).toEqual([]);
  });

  it("delivers every event the server relays, its own broadcasts included, and drops stray addressed ones", () => {
    const bridge = makeBridge("settings");
    const seen: unknown[] = [];
    bridge.listen("preferences:updated", (e) => seen.push(e.payload));
    const socket = FakeSocket.latest();
    socket.open();
    socket.receive({ event: "preferences:updated", payload: "broadcast" });
    socket.receive({ event: "preferences:updated", payload: "for me", target: "settings" });
    socket.receive({ event: "preferences:updated", payload: "for main", target: "main" });
    void bridge.emit("preferences:updated", "mine");
    // Nothing is delivered locally: the server's echo is the one delivery.
    expect(seen).toEqual(["broadcast", "for me"]);
    const call = socket.calls().at(-1)!;
    expect(call).toMatchObject({ cmd: "plugin:event|emit", args: { event: "preferences:updated", payload: "mine" } });
    socket.receive({ event: "preferences:updated", payload: "mine" });
    socket.receive({ id: call.id, ok: null });
    expect(seen).toEqual(["broadcast", "for me", "mine"]);
  });

  it("tells the server which events it listens for, again on a new socket, and when it stops", () => {
    const bridge = makeBridge();
    const listens = (socket: FakeSocket) =>
      socket.calls().filter((c) => c.cmd.startsWith("plugin:event|")).map((c) => `${c.cmd} ${String(c.args.event)}`);
    const first = bridge.listen("app-exit-requested", () => {});
    const socket = FakeSocket.latest();
    socket.open();
    expect(listens(socket)).toEqual(["plugin:event|listen app-exit-requested"]);
    const second = bridge.listen("app-exit-requested", () => {});
    const other = bridge.listen("app-action", () => {});
    expect(listens(socket)).toEqual(["plugin:event|listen app-exit-requested", "plugin:event|listen app-action"]);
    first();
    other();
    expect(listens(socket).at(-1)).toBe("plugin:event|unlisten app-action");

    socket.drop();
    vi.advanceTimersByTime(100);
    const again = FakeSocket.latest();
    again.open();
    expect(listens(again)).toEqual(["plugin:event|listen app-exit-requested"]);
    second();
    expect(listens(again)).toEqual(["plugin:event|listen app-exit-requested", "plugin:event|unlisten app-exit-requested"]);
  });

  it("sends addressed events as emit_to once open and reports an event that cannot be sent", async () => {
    const bridge = makeBridge();
    const sent = bridge.emitTo("breakpoints", "breakpoints-initial", "{}");
    const socket = FakeSocket.latest();
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.calls()).toMatchObject([
      { cmd: "plugin:event|emit_to", args: { target: "breakpoints", event: "breakpoints-initial", payload: "{}" } },
    ]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    socket.drop();
    await sent; // never rejects
    expect(warn).toHaveBeenCalledWith(
      "Event breakpoints-initial was not delivered: Connection to Kestrow was lost before plugin:event|emit_to answered",
    );
    warn.mockRestore();
  });

  it("fails every waiting call when closed", async () => {
    const bridge = makeBridge();
    const result = bridge.invoke("get_config");
    bridge.close();
    await expect(result).rejects.toThrow("Bridge closed; get_config was not sent");
    await expect(bridge.invoke("get_config")).rejects.toBeInstanceOf(BridgeError);
  });

  it("ignores frames that are not JSON objects", async () => {
    const bridge = makeBridge();
    const result = bridge.invoke("get_config");
    const socket = FakeSocket.latest();
    socket.open();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    socket.onmessage?.({ data: "not json" });
    socket.receive(42);
    expect(warn).toHaveBeenCalledTimes(2);
    socket.receive({ id: socket.calls()[0]!.id, ok: 1 });
    await expect(result).resolves.toBe(1);
    warn.mockRestore();
  });
});
