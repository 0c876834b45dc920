import { describe, expect, it, vi } from "vitest";
import { createCommandTestStore } from "../commandTestStore";
import { allTestEntries, entryArgs, runAllEntries, testGroups, unwrap, type TestGroup } from "../testGroups";

const byName = (name: string) => allTestEntries().find((entry) => entry.name === name)!;

describe("the command list", () => {
  it("has the groups in order and every binding once", () => {
    expect(testGroups.map((group) => group.label)).toEqual([
      "Proxy",
      "Certificate",
      "Session",
      "Rules",
      "Bypass",
      "Downstream",
      "Connection",
      "Network",
      "Config",
      "Breakpoint",
      "Events (subscribe)",
      "HTTP Client",
      "Encoding",
    ]);
    const names = allTestEntries().map((entry) => entry.name);
    expect(new Set(names).size).toBe(names.length);
  });

  // What "Run All" may run: nothing that stops, clears, installs, switches the system proxy or exits.
  it.each([
    ["startProxy", "change"],
    ["stopProxy", "destructive"],
    ["restartProxy", "destructive"],
    ["enableSystemProxy", "destructive"],
    ["disableSystemProxy", "destructive"],
    ["installRootCa", "destructive"],
    ["clearSessions", "destructive"],
    ["clearUnsavedSessions", "destructive"],
    ["deleteSession", "destructive"],
    ["updateForwardRulesConfig", "destructive"],
    ["setListenLocalOnly", "destructive"],
    ["updateConfig", "destructive"],
    ["confirmExit", "destructive"],
    ["setProxyPaused", "change"],
    ["exportLogs", "change"],
    ["getProxyPaused", "read"],
    ["listSessions", "read"],
    ["subscribeSessionEvents", "read"],
    ["getConfig", "read"],
  ])("%s is %s", (name, effect) => {
    expect(byName(name).effect).toBe(effect);
  });

  it("runs all only the parameterless entries that change nothing, in list order", () => {
    const names = runAllEntries().map((entry) => entry.name);
    expect(names.slice(0, 4)).toEqual(["getProxyPaused", "getSystemProxyStatus", "listSessions", "getDomainStats"]);
    expect(names).toContain("subscribeBreakpointEvents");
    for (const name of names) {
      expect(byName(name).effect).toBe("read");
      expect(byName(name).params ?? []).toEqual([]);
    }
    for (const excluded of ["startProxy", "stopProxy", "clearSessions", "confirmExit", "installRootCa", "disableSystemProxy"]) {
      expect(names).not.toContain(excluded);
    }
  });

  it("takes typed parameters, else the defaults, else the empty text", () => {
    expect(entryArgs(byName("exportLogs"))).toEqual({ path: "", format: "Json" });
    expect(entryArgs(byName("exportLogs"), { path: "/tmp/x" })).toEqual({ path: "/tmp/x", format: "Json" });
  });
});

describe("unwrap", () => {
  it.each([
    [{ status: "ok", data: 3 }, 3],
    [[1, 2], [1, 2]],
    ["text", "text"],
    [null, null],
  ])("passes %j on as %j", (value, expected) => {
    expect(unwrap(value)).toEqual(expected);
  });

  it("throws the error text of an error envelope", () => {
    expect(() => unwrap({ status: "error", error: "nope" })).toThrow("nope");
  });
});

describe("the page's runner", () => {
  const group = (entries: TestGroup["entries"]): TestGroup[] => [{ emoji: "x", label: "X", entries }];

  it("stores each result with its time, and an error for a thrown or malformed call", async () => {
    let clock = 0;
    const store = createCommandTestStore(group([]), () => (clock += 5));
    await store.getState().runEntry({ name: "a", effect: "read", run: async () => ({ ok: true }) });
    await store.getState().runEntry({ name: "b", effect: "read", run: async () => JSON.parse("{nope") });
    expect(store.getState().results.a).toEqual({ status: "ok", data: { ok: true }, timeMs: 5 });
    expect(store.getState().results.b).toMatchObject({ status: "error", timeMs: 5 });
  });

  it("runs all one at a time, and Clear stops it before the next entry", async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const store = createCommandTestStore(
      group([
        { name: "first", effect: "read", run: () => new Promise((resolve) => (release = () => resolve(order.push("first")))) },
        { name: "second", effect: "read", run: async () => order.push("second") },
        { name: "clear", effect: "destructive", run: vi.fn() },
      ]),
    );
    const running = store.getState().runAll();
    await Promise.resolve();
    store.getState().clear();
    release();
    await running;
    expect(order).toEqual(["first"]);
    // The entry that was running still stores its result.
    expect(Object.keys(store.getState().results)).toEqual(["first"]);
  });

  it("passes an empty port as null and a typed one as a number", async () => {
    const { commands } = await import("../../../bindings");
    const enable = vi.spyOn(commands, "enableSystemProxy").mockResolvedValue({ status: "ok", data: null });
    const entry = byName("enableSystemProxy");
    await entry.run(entryArgs(entry));
    await entry.run(entryArgs(entry, { port: "8800" }));
    expect(enable.mock.calls).toEqual([
      [null, null],
      [null, 8800],
    ]);
  });
});
