import { beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({
  answers: new Map<string, (args: Record<string, unknown>) => unknown>(),
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
}));

vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    native.calls.push({ cmd, args });
    const answer = native.answers.get(cmd);
    if (!answer) throw `unexpected command ${cmd}`;
    return answer(args);
  },
}));

import type { SessionEvent } from "../../src/bindings/generated";
import { GLOBAL_STATS_REFRESH_DEBOUNCE_MS, initialSessionListState, normalizeDomain, useSessionStore } from "../../src/stores/sessionStore";
import { boundConnections, type ConnectionItem, type SessionItem } from "../../src/stores/sessions/items";
import { computeLoadedSessionStats } from "../../src/stores/sessions/mapping";
import { SessionEventPump } from "../../src/stores/sessions/eventPump";

const store = () => useSessionStore.getState();
// Events as the channel delivers them; each case gives only the keys it is about.
const ev = (type: string, data: Record<string, unknown>) => ({ type, data }) as unknown as SessionEvent;
const sid = (n: number) => `SES${String(n).padStart(32, "0")}`;
const started = (n: number, extra: Record<string, unknown> = {}) =>
  ev("SessionStarted", { session_id: sid(n), connection_id: "CON1", protocol: "HTTP/1.1", timestamp: 1000 + n, server_addr: "", method: "GET", url: `http://h${n}.test/p`, ...extra });

beforeEach(() => {
  vi.useFakeTimers();
  native.answers.clear();
  native.calls.length = 0;
  useSessionStore.setState(initialSessionListState());
  for (const name of ["get_domain_stats", "get_process_stats", "get_device_stats", "get_matched_rule_stats", "get_dns_source_stats"]) {
    native.answers.set(name, () => []);
  }
});

describe("live events", () => {
  it("derives each event from the ones before it in the same frame, not from the last render", () => {
    store().applySessionEvents([
      started(1, { protocol: "CONNECT", method: "CONNECT", url: "h1.test:443" }),
      ev("TcpConnected", { session_id: sid(1), dns_ms: 12, connect_duration_ms: 30, timestamp: 1 }),
    ]);
    const [item] = store().sessions;
    expect(item).toMatchObject({ id: sid(1), unread: true, durationMs: 42 });
    expect(item!.timing).toMatchObject({ dns_ms: 12, tcp_ms: 30, total_ms: 42 });
  });

  it("fills a row from start to completion: method, host, path and status", () => {
    store().applySessionEvents([started(1)]);
    store().applySessionEvents([
      ev("ResponseReceived", { session_id: sid(1), response: { status_code: 204, headers: {}, is_streaming: true } }),
    ]);
    expect(store().sessions[0]!.response?.isStreaming).toBe(true);
    store().applySessionEvents([
      ev("SessionCompleted", { session_id: sid(1), connection_id: "CON1", protocol: "HTTP/1.1", method: "GET", url: "http://h1.test/p?q=1", status_code: 204, timing: { total_ms: 7 }, timestamp: 2 }),
    ]);
    expect(store().sessions).toHaveLength(1);
    expect(store().sessions[0]).toMatchObject({ method: "GET", domain: "h1.test", path: "/p", status: 204, durationMs: 7, unread: true, time: 1001 });
    expect(store().sessions[0]!.response?.isStreaming).toBe(false);
  });

  it("keeps the headers of the request and response events when the completion carries none", () => {
    const request = { method: "GET", url: "http://h1.test/p", headers: { host: "h1.test" }, body_truncated: false };
    const response = { status_code: 200, headers: { "content-length": "5" }, set_cookies: ["a=1"], body_truncated: false };
    store().applySessionEvents([
      started(1),
      ev("RequestReceived", { session_id: sid(1), request }),
      ev("ResponseReceived", { session_id: sid(1), response }),
      ev("SessionCompleted", {
        session_id: sid(1),
        connection_id: "CON1",
        method: "GET",
        url: "http://h1.test/p",
        status_code: 200,
        timing: {},
        request: { ...request, headers: {} },
        response: { ...response, headers: {}, set_cookies: [], body_size: 5 },
      }),
    ]);
    const [item] = store().sessions;
    expect(item!.request?.headers).toEqual({ host: "h1.test" });
    expect(item!.response).toMatchObject({ headers: { "content-length": "5" }, setCookies: ["a=1"], bodySize: 5 });

    // Headers the completion set replace the earlier ones.
    store().applySessionEvents([
      ev("SessionCompleted", { session_id: sid(1), connection_id: "CON1", status_code: 200, timing: {}, response: { ...response, headers: { "x-final": "1" } } }),
    ]);
    expect(store().sessions[0]!.response?.headers).toEqual({ "x-final": "1" });
  });

  it("drops the oldest item when the 2001st session arrives, selected or not", () => {
    store().applySessionEvents(Array.from({ length: 2000 }, (_, i) => started(i)));
    store().selectSession(sid(0));
    store().applySessionEvents([started(2000)]);
    expect(store().sessions).toHaveLength(2000);
    expect(store().sessions[0]!.id).toBe(sid(2000));
    expect(store().sessions.some((s) => s.id === sid(0))).toBe(false);
  });

  it("puts a response for a session it does not hold at the top as a new unread item", () => {
    store().applySessionEvents([started(1)]);
    store().applySessionEvents([ev("ResponseReceived", { session_id: sid(9), response: { status_code: 200 } })]);
    expect(store().sessions[0]).toMatchObject({ id: sid(9), unread: true, status: 200 });
  });

  it("keeps the client address from the start when completion carries none", () => {
    store().applySessionEvents([
      ev("ConnectionAccepted", { connection_id: "CON1", client_addr: "10.0.0.5:5123", protocol: "HTTP", timestamp: 1 }),
      started(1),
      ev("SessionCompleted", { session_id: sid(1), connection_id: "CON1", method: "GET", url: "http://h1.test/", status_code: 200, timing: {} }),
    ]);
    expect(store().sessions[0]!.clientIp).toBe("10.0.0.5");
    expect(store().connections[0]).toMatchObject({ clientIp: "10.0.0.5", clientPort: "5123", state: "Active" });
  });

  it("selecting makes an item read and keeps inline bodies only for it, up to 64 KiB", () => {
    const bigText = "字".repeat(30000); // 90,000 bytes in UTF-8
    store().applySessionEvents([
      started(1),
      started(2),
      ev("ResponseReceived", { session_id: sid(1), response: { status_code: 200, body: "x".repeat(60 * 1024), body_size: 60 * 1024 } }),
      ev("ResponseReceived", { session_id: sid(2), response: { status_code: 200, body: bigText } }),
    ]);
    expect(store().sessions.every((s) => s.response?.body === undefined)).toBe(true);
    store().selectSession(sid(1));
    store().addSession({ id: sid(1), response: { headers: {}, body: "x".repeat(60 * 1024), bodySize: 60 * 1024 } });
    expect(store().sessions.find((s) => s.id === sid(1))).toMatchObject({ unread: false });
    expect(store().sessions.find((s) => s.id === sid(1))!.response?.body).toBeDefined();
    store().addSession({ id: sid(1), response: { headers: {}, body: "x".repeat(70 * 1024), bodySize: 70 * 1024 } });
    expect(store().sessions.find((s) => s.id === sid(1))!.response?.body).toBeUndefined();
    store().selectSession(sid(2));
    store().addSession({ id: sid(2), response: { headers: {}, body: bigText } });
    expect(store().sessions.find((s) => s.id === sid(2))!.response?.body).toBeUndefined();
  });

  it("recomputes the loaded-session statistics after 300 ms of quiet", () => {
    store().applySessionEvents([started(1), started(2, { url: "https://h2.test:8443/a" })]);
    expect(store().urlProtocolStats).toEqual([]);
    vi.advanceTimersByTime(300);
    // Newest first: the https session arrived last.
    expect(store().urlProtocolStats).toEqual([
      { value: "https", label: "https", count: 1 },
      { value: "http", label: "http", count: 1 },
    ]);
  });

  it("reads the statistics of items sharing a URL from what each item says of itself", () => {
    const url = "http://h.test:8080/a?q=1";
    const items = [
      { id: sid(1), url },
      { id: sid(2), url },
      { id: sid(3), url, protocol: "https" },
      { id: sid(4), url, path: "/given" },
      { id: sid(5), url: "http://h.test/b" },
    ] as SessionItem[];
    const expected = {
      urlProtocolStats: [
        { value: "http", label: "http", count: 4 },
        { value: "https", label: "https", count: 1 },
      ],
      urlPathStats: [
        { value: "/a?q=1", label: "/a?q=1", count: 3 },
        { value: "/given", label: "/given", count: 1 },
        { value: "/b", label: "/b", count: 1 },
      ],
      urlPortStats: [{ value: "8080", label: "8080", count: 4 }],
    };
    expect(computeLoadedSessionStats(items)).toMatchObject(expected);
    // Again with new objects for the same sessions, as each event makes them.
    expect(computeLoadedSessionStats(items.map((item) => ({ ...item })))).toMatchObject(expected);
  });
});

describe("connections", () => {
  const conn = (n: number, closedAt: number | null): ConnectionItem =>
    ({ id: `CON${n}`, connection_id: `CON${n}`, closedAt }) as ConnectionItem;
  it.each([
    { name: "600 open keep the last 500", items: Array.from({ length: 600 }, (_, i) => conn(i, null)), open: 500, first: "CON100" },
    {
      name: "450 open and 200 closed keep the open ones and the 50 closed last",
      items: [...Array.from({ length: 450 }, (_, i) => conn(i, null)), ...Array.from({ length: 200 }, (_, i) => conn(1000 + i, i))],
      open: 450,
      first: "CON0",
    },
  ])("$name", ({ items, open, first }) => {
    const kept = boundConnections(items);
    expect(kept).toHaveLength(500);
    expect(kept.filter((c) => c.closedAt === null)).toHaveLength(open);
    expect(kept[0]!.id).toBe(first);
    if (open === 450) expect(kept[450]!.closedAt).toBe(199);
  });
});

describe("normalizeDomain", () => {
  it.each([
    ["example.com:8080", "example.com"],
    ["[::1]:443", "::1"],
    ["fe80::1:2", "fe80::1:2"],
    ["  host  ", "host"],
    ["", ""],
  ])("%s -> %s", (input, expected) => expect(normalizeDomain(input)).toBe(expected));
});

describe("filters", () => {
  it("ignores a blank method and trims one with blanks", () => {
    store().toggleMethodFilter("  ");
    expect(store().selectedMethods).toEqual([]);
    store().toggleMethodFilter(" GET ");
    expect(store().selectedMethods).toEqual(["GET"]);
  });

  it("stores a duration filter rounded, with any operator but lt as gt", () => {
    store().setDurationFilter({ enabled: true, op: "ge" as "gt", thresholdMs: 12.6 });
    expect(store().durationFilter).toEqual({ enabled: true, op: "gt", thresholdMs: 13 });
  });
});

describe("paging from storage", () => {
  const summary = (n: number, extra: Record<string, unknown> = {}) => ({
    id: sid(n), connection_id: "CON1", protocol: "HTTP/1.1", method: "GET", url: `http://h${n}.test/a?b=1`, domain: `h${n}.test:80`,
    status_code: 200, error: false, created_at: 5000 + n, timing: { total_ms: 3, ttfb_ms: 1 }, client_port: "4000",
    is_pinned: false, is_important: false, note: null, colors: null, request: { method: "GET", url: "", headers: {} }, response: { status_code: 200, headers: {} },
    ...extra,
  });

  it("replaces the list with the first page and appends later ones without duplicates", async () => {
    native.answers.set("list_sessions", (args) => {
      const filter = args.filter as { page: number };
      return filter.page === 1
        ? { sessions: [summary(3), summary(2)], total: 3, page: 1, page_size: 2 }
        : { sessions: [summary(2), summary(1)], total: 3, page: 2, page_size: 2 };
    });
    store().applySessionEvents([started(99)]);
    await store().loadSessions(1, 2);
    expect(store().sessions.map((s) => s.id)).toEqual([sid(3), sid(2)]);
    expect(store().sessions[0]).toMatchObject({ unread: false, domain: "h3.test", path: "/a?b=1", clientPort: 4000, durationMs: 3, time: 5003 });
    await store().loadSessions(2, 2, { append: true });
    expect(store().sessions.map((s) => s.id)).toEqual([sid(3), sid(2), sid(1)]);
    expect(store().loadedPage).toBe(2);
    expect(store().totalSessions).toBe(3);
  });

  it("keeps a live session that completes while storage is read again, though the page lacks it", async () => {
    // The page was read before the session reached storage; its live events come in meanwhile.
    let answerPage: (page: unknown) => void = () => {};
    native.answers.set("list_connections", () => []);
    native.answers.set("list_sessions", () => new Promise((resolve) => (answerPage = resolve)));
    const frames: (() => void)[] = [];
    const pump = new SessionEventPump(
      { applySessionEvents: (events) => store().applySessionEvents(events), reloadFromStorage: (scope) => store().reloadFromStorage(scope) },
      { request: (run) => (frames.push(run), () => frames.splice(frames.indexOf(run), 1)) },
    );
    pump.gap();
    await vi.waitFor(() => expect(native.calls.some((c) => c.cmd === "list_sessions")).toBe(true));
    pump.receive([started(7), ev("SessionCompleted", { session_id: sid(7), url: "http://h7.test/probe", status_code: 200 })]);
    frames.splice(0).forEach((run) => run());
    answerPage({ sessions: [summary(2), summary(1)], total: 2, page: 1, page_size: 200 });
    await vi.waitFor(() => expect(store().totalSessions).toBe(2));
    frames.splice(0).forEach((run) => run());
    expect(store().sessions.map((s) => s.id)).toEqual([sid(7), sid(2), sid(1)]);
    expect(store().sessions[0]).toMatchObject({ url: "http://h7.test/probe", status: 200, unread: true });
    pump.stop();
  });

  it("after a gap reads the newest page alone, and the statistics once the traffic quiets", async () => {
    native.answers.set("list_sessions", () => ({ sessions: [summary(1)], total: 1, page: 1, page_size: 200 }));
    await store().reloadFromStorage("newest");
    expect(native.calls.map((c) => c.cmd)).toEqual(["list_sessions"]);
    expect(store().sessions.map((s) => s.id)).toEqual([sid(1)]);
    await vi.advanceTimersByTimeAsync(GLOBAL_STATS_REFRESH_DEBOUNCE_MS);
    expect(native.calls.map((c) => c.cmd).sort()).toEqual(
      ["get_device_stats", "get_dns_source_stats", "get_domain_stats", "get_matched_rule_stats", "get_process_stats", "list_sessions"],
    );
    // While a read of the newest page runs, live events wait, and so do the statistics.
    native.calls.length = 0;
    let answerPage: (page: unknown) => void = () => {};
    native.answers.set("list_sessions", () => new Promise((resolve) => (answerPage = resolve)));
    store().scheduleStatsRefresh();
    const reading = store().reloadFromStorage("newest");
    await vi.advanceTimersByTimeAsync(5 * GLOBAL_STATS_REFRESH_DEBOUNCE_MS);
    expect(native.calls.map((c) => c.cmd)).toEqual(["list_sessions"]);
    answerPage({ sessions: [summary(1)], total: 1, page: 1, page_size: 200 });
    await vi.advanceTimersByTimeAsync(GLOBAL_STATS_REFRESH_DEBOUNCE_MS);
    await reading;
    expect(native.calls.filter((c) => c.cmd === "get_domain_stats")).toHaveLength(1);

    // Once the gaps stop: the newest sessions, as many as the list holds at most, in pages of 1000.
    native.calls.length = 0;
    native.answers.set("list_sessions", (args) => {
      const { page, page_size } = args.filter as { page: number; page_size: number };
      const ids = Array.from({ length: page_size }, (_, i) => 2500 - (page - 1) * page_size - i);
      return { sessions: ids.map((n) => summary(n)), total: 2500, page, page_size };
    });
    await store().reloadFromStorage("depth");
    expect(native.calls.filter((c) => c.cmd === "list_sessions").map((c) => c.args.filter)).toMatchObject([
      { page: 1, page_size: 1000 },
      { page: 2, page_size: 1000 },
    ]);
    expect(store().sessions).toHaveLength(2000);
    expect(store().sessions[1999]!.id).toBe(sid(501));
    expect(store().loadedPage).toBe(10);

    native.calls.length = 0;
    native.answers.set("list_connections", () => []);
    native.answers.set("list_sessions", () => ({ sessions: [], total: 0, page: 1, page_size: 200 }));
    await store().reloadFromStorage("all");
    expect(native.calls.map((c) => c.cmd)).toContain("list_connections");
  });

  it("in the pinned view empties the list at once and asks storage for pinned sessions", async () => {
    native.answers.set("list_sessions", () => ({ sessions: [summary(1, { is_pinned: true })], total: 1, page: 1, page_size: 200 }));
    store().applySessionEvents([started(1)]);
    store().setViewMode("pinned");
    expect(store().sessions).toEqual([]);
    await vi.waitFor(() => expect(store().sessions).toHaveLength(1));
    expect(native.calls.find((c) => c.cmd === "list_sessions")!.args.filter).toMatchObject({ is_pinned: true, is_important: null, page: 1, page_size: 200 });
  });

  it("keeps the search text and the resource tab when clearing", async () => {
    native.answers.set("clear_sessions", () => null);
    native.answers.set("list_sessions", () => ({ sessions: [], total: 0, page: 1, page_size: 200 }));
    store().setSearchKeyword("api");
    store().setSelectedTab("XHR");
    store().toggleDomainFilter("a.test");
    await store().clearSessions();
    expect(store()).toMatchObject({ searchKeyword: "api", selectedTab: "XHR", selectedDomains: [] });
  });
});
