// Every native command the test page can call by hand, in groups, with its parameters and what
// running it does to Kestrow's state: "read" changes nothing (the only kind "Run All" runs),
// "change" alters state the user set up, and "destructive" stops, clears, installs or exits
// (the page asks before each of those).
import { commands, subscribeChannel, type ContentEncoding, type ExportFormat, type Result } from "../../bindings";
import type { BodyType, BypassMode, KeychainLevel } from "../../bindings/generated";

/** name, placeholder, default (absent: the empty text). */
export type TestParam = readonly [name: string, placeholder: string, defaultValue?: string];
export type TestEffect = "read" | "change" | "destructive";
export type TestArgs = Record<string, string>;

export interface TestEntry {
  name: string;
  params?: readonly TestParam[];
  effect: TestEffect;
  run(args: TestArgs): Promise<unknown>;
}

export interface TestGroup {
  emoji: string;
  label: string;
  entries: readonly TestEntry[];
}

/** A command's envelope gives its data, or throws its error text; anything else passes through. */
export function unwrap(value: unknown): unknown {
  if (value && typeof value === "object" && "status" in value) {
    const envelope = value as { status: unknown; data?: unknown; error?: unknown };
    if (envelope.status === "ok") return envelope.data;
    if (envelope.status === "error") throw new Error(String(envelope.error));
  }
  return value;
}

const call = async (pending: Promise<unknown>) => unwrap(await pending);
const json = <T>(text: string): T => JSON.parse(text) as T;
const jsonOrNull = <T>(text: string): T | null => (text.trim() ? json<T>(text) : null);
const flag = (text: string) => text === "true";
const textOrNull = (text: string) => (text ? text : null);
const modeOf = (text: string): BypassMode => (text === "Disabled" ? "Disabled" : json<BypassMode>(text));
const SUBSCRIPTION_WAIT_MS = 1000;

/** Subscribes a fresh channel and reports what arrived within a second. */
async function collectEvents<T>(subscribe: (channel: never) => Promise<Result<null>>): Promise<unknown> {
  const events: T[] = [];
  const subscription = await subscribeChannel<T>(subscribe as never, (message) => events.push(message));
  try {
    const subscribed = unwrap(subscription.result);
    await new Promise((resolve) => setTimeout(resolve, SUBSCRIPTION_WAIT_MS));
    return { subscribed, eventsCollected: events.length, sampleEvents: events.slice(0, 3) };
  } finally {
    subscription.stop();
  }
}

const entry = (name: string, effect: TestEffect, run: (args: TestArgs) => Promise<unknown>, params?: readonly TestParam[]): TestEntry => ({
  name,
  effect,
  run,
  params,
});
const read = (name: string, run: () => Promise<unknown>) => entry(name, "read", () => call(run()));

const SESSION_ID: TestParam = ["sessionId", "session ID"];
const JSON_MODE = "Disabled / JSON";

export const testGroups: readonly TestGroup[] = [
  {
    emoji: "🔌",
    label: "Proxy",
    entries: [
      entry("startProxy", "change", () => call(commands.startProxy(null))),
      entry("stopProxy", "destructive", () => call(commands.stopProxy())),
      entry("restartProxy", "destructive", () => call(commands.restartProxy())),
      entry("setProxyPaused", "change", (a) => call(commands.setProxyPaused(flag(a.paused!))), [["paused", "true / false", "false"]]),
      read("getProxyPaused", () => commands.getProxyPaused()),
      entry(
        "enableSystemProxy",
        "destructive",
        (a) => call(commands.enableSystemProxy(textOrNull(a.host!), a.port ? Number(a.port) : null)),
        [
          ["host", "host (null for default)"],
          ["port", "port (null for default)"],
        ],
      ),
      entry("disableSystemProxy", "destructive", () => call(commands.disableSystemProxy())),
      read("getSystemProxyStatus", () => commands.getSystemProxyStatus()),
    ],
  },
  {
    emoji: "🔐",
    label: "Certificate",
    entries: [
      entry("checkRootCaStatus", "read", (a) => call(commands.checkRootCaStatus((textOrNull(a.level!) as KeychainLevel | null) ?? null)), [
        ["level", "user / system / (empty for null)"],
      ]),
      entry("installRootCa", "destructive", () => call(commands.installRootCa())),
    ],
  },
  {
    emoji: "📋",
    label: "Session",
    entries: [
      read("listSessions", () => commands.listSessions(null)),
      entry("getSessionDetail", "read", (a) => call(commands.getSessionDetail(a.sessionId!)), [SESSION_ID]),
      entry("getSessionBody", "read", (a) => call(commands.getSessionBody(a.sessionId!, a.bodyType as BodyType)), [
        SESSION_ID,
        ["bodyType", "Request / Response", "Request"],
      ]),
      entry(
        "updateSession",
        "change",
        (a) =>
          call(
            commands.updateSession(a.sessionId!, { is_pinned: null, is_important: null, note: textOrNull(a.note!), colors: null }),
          ),
        [SESSION_ID, ["note", "note text", "test note"]],
      ),
      entry(
        "exportSessionBodyToDirectory",
        "change",
        (a) => call(commands.exportSessionBodyToDirectory(a.sessionId!, a.bodyType as BodyType, a.targetDir!)),
        [SESSION_ID, ["bodyType", "Request / Response", "Response"], ["targetDir", "target directory path"]],
      ),
      entry("clearSessions", "destructive", () => call(commands.clearSessions())),
      entry("clearUnsavedSessions", "destructive", () => call(commands.clearUnsavedSessions())),
      read("getDomainStats", () => commands.getDomainStats()),
      read("getProcessStats", () => commands.getProcessStats()),
      read("getDeviceStats", () => commands.getDeviceStats()),
      entry("deleteSession", "destructive", (a) => call(commands.deleteSession(a.sessionId!)), [SESSION_ID]),
    ],
  },
  {
    emoji: "🔀",
    label: "Rules",
    entries: [
      read("getForwardRulesConfig", () => commands.getForwardRulesConfig()),
      entry("updateForwardRulesConfig", "destructive", (a) => call(commands.updateForwardRulesConfig(json(a.rules!))), [
        ["rules", "JSON array of rules", "[]"],
      ]),
      entry("upsertForwardRuleConfig", "change", (a) => call(commands.upsertForwardRuleConfig(json(a.rule!))), [["rule", "JSON rule object"]]),
      entry("deleteForwardRuleConfig", "destructive", (a) => call(commands.deleteForwardRuleConfig(a.id!)), [["id", "rule ID"]]),
      entry("updateUpstream", "change", (a) => call(commands.updateUpstream(jsonOrNull(a.config!))), [["config", "JSON config or empty for null"]]),
      entry("updateDns", "change", (a) => call(commands.updateDns(json(a.dnsConfig!))), [
        ["dnsConfig", "JSON dns config", '{"custom_servers":[],"hosts":{},"enable_dot":false}'],
      ]),
      entry("testForwardRule", "read", (a) => call(commands.testForwardRule(a.url!)), [["url", "URL to test", "https://api.example.com/v1/users"]]),
    ],
  },
  {
    emoji: "🚫",
    label: "Bypass",
    entries: [
      read("getBypassList", () => commands.getBypassList()),
      entry("updateBypassList", "change", (a) => call(commands.updateBypassList(modeOf(a.mode!))), [
        ["mode", "Disabled / JSON Whitelist/Blacklist", "Disabled"],
      ]),
      read("getBypassRulesStore", () => commands.getBypassRulesStore()),
      entry("updateBypassRulesStore", "change", (a) => call(commands.updateBypassRulesStore(json(a.store!))), [["store", "JSON bypass store"]]),
      read("getDefaultBypassList", () => commands.getDefaultBypassList()),
      read("getDefaultBypassGroups", () => commands.getDefaultBypassGroups()),
      entry("testBypassRule", "read", (a) => call(commands.testBypassRule(a.domain!)), [["domain", "domain to test", "www.example.com"]]),
      entry("validateBypassMode", "read", (a) => call(commands.validateBypassMode(modeOf(a.mode!))), [["mode", JSON_MODE, "Disabled"]]),
      entry("validateDomainPattern", "read", (a) => call(commands.validateDomainPattern(a.pattern!)), [["pattern", "domain pattern", "*.example.com"]]),
      entry(
        "batchTestBypassRules",
        "read",
        (a) => call(commands.batchTestBypassRules(a.domains!.split(",").map((domain) => domain.trim()))),
        [["domains", "comma-separated domains", "www.example.com, www.example.org"]],
      ),
    ],
  },
  {
    emoji: "⬇️",
    label: "Downstream",
    entries: [
      read("getDownstreamList", () => commands.getDownstreamList()),
      entry("updateDownstreamList", "change", (a) => call(commands.updateDownstreamList(modeOf(a.mode!))), [["mode", JSON_MODE, "Disabled"]]),
      read("getDownstreamRulesStore", () => commands.getDownstreamRulesStore()),
    ],
  },
  {
    emoji: "🔗",
    label: "Connection",
    entries: [
      read("listConnections", () => commands.listConnections()),
      entry("listAllConnections", "read", (a) => call(commands.listAllConnections(jsonOrNull(a.filter!))), [["filter", "JSON filter or empty for null"]]),
      entry("getConnection", "read", (a) => call(commands.getConnection(a.connectionId!)), [["connectionId", "connection ID"]]),
      entry("closeConnection", "change", (a) => call(commands.closeConnection(a.connectionId!)), [["connectionId", "connection ID"]]),
      read("getActiveConnectionsCount", () => commands.getActiveConnectionsCount()),
      read("getConnectionStats", () => commands.getConnectionStats()),
    ],
  },
  {
    emoji: "🌐",
    label: "Network",
    entries: [
      read("getNetworkInterfaces", () => commands.getNetworkInterfaces()),
      read("getNetworkInfo", () => commands.getNetworkInfo()),
      read("getLanIp", () => commands.getLanIp()),
    ],
  },
  {
    emoji: "⚙️",
    label: "Config",
    entries: [
      read("getConfig", () => commands.getConfig()),
      entry("updateConfig", "destructive", (a) => call(commands.updateConfig(json(a.config!))), [["config", "JSON ProxyConfig"]]),
      read("getKestrowDatStoreSchema", () => commands.getKestrowDatStoreSchema()),
      read("getMetrics", () => commands.getMetrics()),
      entry("setListenLocalOnly", "destructive", (a) => call(commands.setListenLocalOnly(flag(a.localOnly!))), [["localOnly", "true / false", "true"]]),
      entry("confirmExit", "destructive", () => call(commands.confirmExit())),
      entry("exportLogs", "change", (a) => call(commands.exportLogs(a.path!, a.format as ExportFormat)), [
        ["path", "export file path"],
        ["format", "Json / Har / Pcap", "Json"],
      ]),
    ],
  },
  {
    emoji: "🛑",
    label: "Breakpoint",
    entries: [
      read("getBreakpointRuntimeConfig", () => commands.getBreakpointRuntimeConfig()),
      read("getPendingBreakpointHits", () => commands.getPendingBreakpointHits()),
      entry("updateBreakpointRuntimeConfig", "change", (a) => call(commands.updateBreakpointRuntimeConfig(json(a.config!))), [
        ["config", "JSON config", '{"max_pending":10}'],
      ]),
      entry("resolveBreakpoint", "change", (a) => call(commands.resolveBreakpoint(json(a.decision!))), [["decision", "JSON BreakpointDecisionRequest"]]),
    ],
  },
  {
    emoji: "📡",
    label: "Events (subscribe)",
    entries: [
      entry("subscribeSessionEvents", "read", () => collectEvents((channel) => commands.subscribeSessionEvents(channel))),
      entry("subscribeSystemProxyEvents", "read", () => collectEvents((channel) => commands.subscribeSystemProxyEvents(channel))),
      entry("subscribeBreakpointEvents", "read", () => collectEvents((channel) => commands.subscribeBreakpointEvents(channel))),
    ],
  },
  {
    emoji: "🌍",
    label: "HTTP Client",
    entries: [
      entry(
        "sendRequest",
        "read",
        (a) => call(commands.sendRequest({ url: a.url!, method: a.method || "GET", headers: {}, body: null, body_base64: null, proxy: null, timeout_secs: null })),
        [
          ["url", "URL", "https://httpbin.org/get"],
          ["method", "GET/POST/...", "GET"],
        ],
      ),
      entry("getDomainFavicon", "read", (a) => call(commands.getDomainFavicon(a.domain!)), [["domain", "domain or URL", "www.example.com"]]),
    ],
  },
  {
    emoji: "📦",
    label: "Encoding",
    entries: [
      entry(
        "decompressContent",
        "read",
        (a) => {
          const body = a.body!.trim() ? a.body!.split(",").map((piece) => Number(piece.trim())) : [];
          return call(commands.decompressContent(body, a.encoding as ContentEncoding));
        },
        [
          ["body", "comma-separated byte values"],
          ["encoding", "gzip/deflate/brotli/identity", "identity"],
        ],
      ),
    ],
  },
];

export const allTestEntries = (): TestEntry[] => testGroups.flatMap((group) => group.entries);

/** What "Run All" runs: the entries that need no parameters and change nothing, in list order. */
export function runAllEntries(groups: readonly TestGroup[] = testGroups): TestEntry[] {
  return groups.flatMap((group) => group.entries).filter((candidate) => !candidate.params?.length && candidate.effect === "read");
}

/** The arguments of an entry: each parameter's typed text, else its default, else the empty text. */
export function entryArgs(testEntry: TestEntry, typed: Readonly<Record<string, string>> = {}): TestArgs {
  const args: TestArgs = {};
  for (const [name, , defaultValue] of testEntry.params ?? []) args[name] = typed[name] ?? defaultValue ?? "";
  return args;
}
