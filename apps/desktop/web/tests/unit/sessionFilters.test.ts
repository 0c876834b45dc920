import { describe, expect, it } from "vitest";
import { initialFilterState, type FilterState } from "../../src/stores/sessions/filters";
import type { SessionItem } from "../../src/stores/sessions/items";
import { filterSessions, getSessionSizeBytes, getTargetAddrValue } from "../../src/views/sessionFilters/filterSessions";
import { parseDisplayUrlSegments } from "../../src/views/sessionFilters/urlSegments";
import { selectVisibleSessions } from "../../src/views/sessions/visibleSessions";

const session = (id: string, fields: Partial<SessionItem> = {}): SessionItem => ({ id, ...fields });
const SESSIONS: SessionItem[] = [
  session("html", { method: "GET", domain: "a.test", path: "/index.html", url: "http://a.test/index.html", status: 200, resourceType: "html", durationMs: 50 }),
  session("post", { method: "post", domain: "b.test", path: "/api/items", url: "https://b.test/api/items", status: 201, resourceType: "json", durationMs: 2500, clientIp: "192.168.1.9" }),
  session("font", { method: "GET", domain: "a.test", path: "/f.woff2", url: "http://a.test/f.woff2", status: 404, resourceType: "font", durationMs: 10 }),
  session("none", { method: "GET", domain: "c.test", path: "/x", url: "http://c.test/x", status: 0, durationMs: 3000, processName: "curl" }),
  session("tunnel", { method: "CONNECT", protocol: "CONNECT", domain: "d.test", url: "d.test:443", status: 200, resourceType: "connect" }),
];

const ids = (state: Partial<FilterState>) =>
  filterSessions(SESSIONS, { ...initialFilterState(), ...state }).map((item) => item.id);

describe("filterSessions", () => {
  it.each<[string, Partial<FilterState>, string[]]>([
    ["no filter shows every session", {}, ["html", "post", "font", "none", "tunnel"]],
    ["a session without a resource type is listed under Other", { selectedTab: "Other" }, ["none"]],
    ["font appears only under the all tab", { selectedTab: "HTML" }, ["html"]],
    ["XHR admits json", { selectedTab: "XHR" }, ["post"]],
    ["2xx hides status 0 and 404", { selectedStatusTab: "2xx" }, ["html", "post", "tunnel"]],
    ["4xx keeps only the 404", { selectedStatusTab: "4xx" }, ["font"]],
    ["two methods are ORed", { selectedMethods: ["POST", "CONNECT"] }, ["post", "tunnel"]],
    ["a status code ANDs with the methods", { selectedMethods: ["POST", "CONNECT"], selectedStatusCodes: ["201"] }, ["post"]],
    ["search post matches the POST method", { searchKeyword: "post" }, ["post"]],
    ["search by device IP", { searchKeyword: "192.168" }, ["post"]],
    ["search part of a path, any case", { searchKeyword: "  API/IT " }, ["post"]],
    ["domain list", { selectedDomains: ["a.test"] }, ["html", "font"]],
    ["process list", { selectedProcesses: ["curl"] }, ["none"]],
    ["duration above", { durationFilter: { enabled: true, op: "gt", thresholdMs: 2000 } }, ["post", "none"]],
    ["duration below", { durationFilter: { enabled: true, op: "lt", thresholdMs: 20 } }, ["font"]],
    ["a sidebar pill with nothing saved", { selectedSidebarFilter: "save" }, []],
    ["domain and search combine", { selectedDomains: ["a.test"], searchKeyword: "woff" }, ["font"]],
  ])("%s", (_name, state, expected) => {
    expect(ids(state)).toEqual(expected);
  });

  it("returns the same list when no filter is active", () => {
    expect(filterSessions(SESSIONS, initialFilterState())).toBe(SESSIONS);
  });

  it("sizes come from the body size, else the content-length header; unknown sizes fail the size filter", () => {
    const sized = session("s", { response: { headers: { "Content-Length": "5000" } } });
    expect(getSessionSizeBytes(sized)).toBe(5000);
    const state = { ...initialFilterState(), sizeFilter: { enabled: true, op: "gt" as const, thresholdBytes: 2097152, inputValue: 2, inputUnit: "MB" as const } };
    expect(filterSessions([sized, session("unknown")], state)).toEqual([]);
  });

  it("a chained session's target address is its downstream proxy's host", () => {
    expect(getTargetAddrValue(session("c", { downstream_proxy_ip: "10.0.0.2", downstream_proxy_port: 8080, server_ip: "1.2.3.4" }))).toBe("10.0.0.2");
    expect(getTargetAddrValue(session("d", { server_ip: "1.2.3.4:443" }))).toBe("1.2.3.4");
  });

  it("keeps its result while neither the list nor a filter changes, and reports how long filtering 2,000 sessions takes per keystroke", () => {
    const many = Array.from({ length: 2000 }, (_, n) =>
      session(`s${n}`, { method: n % 3 ? "GET" : "POST", domain: `host${n % 40}.test`, path: `/api/v${n % 7}/items/${n}`, url: `http://host${n % 40}.test/api/v${n % 7}/items/${n}`, status: [200, 304, 404, 500][n % 4], durationMs: n }),
    );
    const state = { ...initialFilterState(), searchKeyword: "v3/items" };
    const first = selectVisibleSessions(many, state);
    expect(selectVisibleSessions(many, { ...state })).toBe(first);
    // Typing one character at a time: every prefix of the search over the whole list.
    const typed = "api/v3/items/1";
    const start = performance.now();
    for (let n = 1; n <= typed.length; n++) selectVisibleSessions(many, { ...state, searchKeyword: typed.slice(0, n) });
    const perKeystroke = (performance.now() - start) / typed.length;
    console.info(`filtering 2000 sessions: ${perKeystroke.toFixed(2)} ms per keystroke`);
    expect(selectVisibleSessions(many, { ...state, searchKeyword: typed }).every((item) => item.path!.includes("v3/items/1"))).toBe(true);
  });
});

describe("parseDisplayUrlSegments", () => {
  it.each<[string, ReturnType<typeof parseDisplayUrlSegments>]>([
    ["https://a.test:8443/p/q?x=1", { protocol: "https", authority: "a.test:8443", path: "/p/q", query: "?x=1" }],
    ["http://a.test", { protocol: "http", authority: "a.test", path: "/", query: "" }],
    ["/relative", undefined],
    ["has space", undefined],
    ["", undefined],
  ])("%s", (url, expected) => {
    expect(parseDisplayUrlSegments(url)).toEqual(expected);
  });
});

describe("header filter options", () => {
  it("counts texts by count then label, numbers by value, and copies statistics rows in order", async () => {
    const { buildNumberOptions, buildStringOptions, mapStatsToOptions } = await import("../../src/views/sessionFilters/filterOptions");
    expect(buildStringOptions(["GET", " POST ", "GET", "", null, "DELETE"]).map((o) => [o.value, o.count])).toEqual([["GET", 2], ["DELETE", 1], ["POST", 1]]);
    expect(buildNumberOptions([404, 200, Number.NaN, 200, undefined]).map((o) => [o.label, o.count])).toEqual([["200", 2], ["404", 1]]);
    expect(mapStatsToOptions([{ value: "b", label: "b", count: 1 }, { value: "a", label: "a", count: 3 }]).map((o) => o.value)).toEqual(["a", "b"]);
  });
});
