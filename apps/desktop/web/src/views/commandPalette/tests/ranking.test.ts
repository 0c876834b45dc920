import { describe, expect, it, vi } from "vitest";
import { detectCommandInput, safeStringifyBody } from "../detectInput";
import { normalizeText, tokenize } from "../normalize";
import type { CommandRunContext, DetectedCommandInput, FilterTag } from "../paletteTypes";
import { getRankedCommands, INTENT_BOOST, scoreCommand } from "../ranking";
import { COMMAND_CONNECT_APP_OPTIONS as PALETTE_CONNECT_APP_OPTIONS } from "../../connect";
import { createCommandRegistry, type CommandHandlers } from "../registry";

function handlers(patch: Partial<CommandHandlers> = {}): CommandHandlers {
  return {
    openTool: vi.fn(),
    openSendRequest: vi.fn(),
    openImportRequest: vi.fn(),
    openConnectApps: vi.fn(),
    openConnectAppCommand: vi.fn(),
    openRules: vi.fn(),
    toggleSidebar: vi.fn(),
    toggleDetailPlacement: vi.fn(),
    openSettings: vi.fn(),
    setThemeSystem: vi.fn(),
    toggleThemeExplicit: vi.fn(),
    openRootCertDownload: vi.fn(),
    leftSidebarVisible: true,
    detailPlacement: "bottom",
    effectiveTheme: "light",
    connectAppOptions: PALETTE_CONNECT_APP_OPTIONS,
    ...patch,
  };
}

const commands = createCommandRegistry(handlers());
const rank = (query: string, filterTag: FilterTag, detectedInput?: DetectedCommandInput) =>
  getRankedCommands({ commands, query, language: "en", filterTag, detectedInput });
const ids = (rows: { command: { id: string } }[]) => rows.map((row) => row.command.id);

const CURL = `curl -X POST 'https://api.test/items?x=1' -H 'Content-Type: application/json' -H 'X-Token: a b' --data-raw '{"name":"kit"}'`;
const RAW = "POST /submit HTTP/1.1\nHost: plain.test:8080\nX-A: 1\n\nbody";

describe("input detection", () => {
  it.each([
    ["a cURL line", CURL, "curl", { curl: CURL, url: "https://api.test/items?x=1", requestInitialData: { method: "post", url: "https://api.test/items?x=1", headers: { "Content-Type": "application/json", "X-Token": "a b" }, body: '{\n  "name": "kit"\n}' } }],
    ["a raw request with a Host header", RAW, "http-raw", { url: "https://plain.test:8080/submit", requestInitialData: { method: "POST", url: "https://plain.test:8080/submit", headers: { Host: "plain.test:8080", "X-A": "1" }, body: "body" } }],
    ["an OpenAPI document", '{"openapi":"3.0.0","paths":{}}', "openapi-json", { json: '{"openapi":"3.0.0","paths":{}}' }],
    ["a document with only paths", '  {"paths":{"/a":{}}}  ', "openapi-json", { json: '{"paths":{"/a":{}}}' }],
    ["plain JSON", "[1, 2]", "json", { json: "[1, 2]" }],
    ["a URL", "HTTPS://Example.test/a b", "url", { url: "https://example.test/a%20b", requestInitialData: { url: "https://example.test/a%20b" } }],
    ["a URL with a line break", "https://a.test/\nmore", "plain-text", {}],
    ["broken JSON", "{nope", "plain-text", {}],
    ["a command name", "dns", "plain-text", {}],
    ["curl without a blank", "curl\thttps://a.test", "plain-text", {}],
  ])("%s", async (_name, text, intent, fields) => {
    const detected = await detectCommandInput(text);
    expect(detected.intent).toBe(intent);
    expect(detected).toMatchObject({ rawInput: text, ...fields });
  });

  it.each([
    [undefined, ""],
    ["", ""],
    ["text", "text"],
    [{}, ""],
    [{ a: 1 }, '{\n  "a": 1\n}'],
    [[1], "[\n  1\n]"],
  ])("writes the body %j as %j", (value, text) => expect(safeStringifyBody(value)).toBe(text));
});

describe("normalising and scoring", () => {
  it.each([
    ["Paramètres", "parametres"],
    ["  DNS  Config! ", "dns config"],
    ["转发规则", "转发规则"],
    ["json-to-ts", "json-to-ts"],
  ])("normalises %j to %j", (text, normal) => expect(normalizeText(text)).toBe(normal));

  it("splits at punctuation and dashes", () => expect(tokenize("json-to-ts / swagger:api")).toEqual(["json", "to", "ts", "swagger", "api"]));

  it("scores a title prefix highest, aliases and descriptions lower", () => {
    const byId = (id: string) => commands.find((c) => c.id === id)!;
    expect(scoreCommand(byId("dns-rules"), "dns", "en")).toBe(120);
    expect(scoreCommand(byId("forward-rules"), "", "en")).toBe(1);
    expect(scoreCommand(byId("settings"), "préférences", "fr")).toBe(120 - 8);
    expect(scoreCommand(byId("settings"), "zzz", "en")).toBe(0);
  });
});

describe("ranking", () => {
  it("lists every command in registry order for a blank query, grouped tools, system, connect, rules, view", () => {
    const rows = rank("", "all");
    expect(rows).toHaveLength(27);
    expect(ids(rows)).toEqual(commands.map((c) => c.id).sort((a, b) => commands.findIndex((c) => c.id === a) - commands.findIndex((c) => c.id === b)));
    const categories = [...new Set(rows.map((row) => row.command.category))];
    expect(categories).toEqual(["tools", "system", "connectApps", "rules", "view"]);
    expect(rows.find((r) => r.command.category === "connectApps")!.command.id).toBe("connect-apps");
  });

  it("puts dns-rules first for the query dns", () => expect(ids(rank("dns", "all"))[0]).toBe("dns-rules"));

  it("recommends only the commands that take a pasted cURL line, and keeps them first among all", async () => {
    const detected = await detectCommandInput(CURL);
    const recommended = rank(CURL, "recommended", detected);
    expect(ids(recommended).sort()).toEqual(["send-request", "tool-code-snippet"]);
    const all = rank(CURL, "all", detected);
    expect(ids(all).slice(0, 2).sort()).toEqual(["send-request", "tool-code-snippet"]);
    expect(all.length).toBeGreaterThan(2);
    for (const row of all.slice(2)) expect(row.score).toBeGreaterThan(0);
    expect(INTENT_BOOST).toBe(220);
  });

  it.each([
    ['{"openapi":"3.0.0"}', ["import-request", "tool-json-preview"]],
    ['{"a":1}', ["tool-diff-text", "tool-json-preview", "tool-json-to-ts"]],
    ["https://a.test/", ["send-request", "tool-qr-code"]],
  ])("recommends for %s", async (text, expected) => {
    expect(ids(rank(text, "recommended", await detectCommandInput(text))).sort()).toEqual([...expected].sort());
  });

  it("keeps only the chosen category", () => expect(new Set(rank("", "rules").map((r) => r.command.category))).toEqual(new Set(["rules"])));
});

describe("the registry", () => {
  it("names the toggles after what they will do and numbers the commands from 1", () => {
    const dark = createCommandRegistry(handlers({ effectiveTheme: "dark", leftSidebarVisible: false, detailPlacement: "right" }));
    const title = (id: string) => dark.find((c) => c.id === id)!.titleKey;
    expect(title("theme-toggle-explicit")).toBe("commandPalette.commands.themeToggleToLight.title");
    expect(title("toggle-sidebar")).toBe("commandPalette.commands.showSidebar.title");
    expect(title("toggle-detail-placement")).toBe("commandPalette.commands.detailBottom.title");
    expect(dark.map((c) => c.order)).toEqual(Array.from({ length: 27 }, (_, i) => i + 1));
    expect(dark[18]!.id).toBe("connect-app-chrome");
  });

  it("leaves out hidden, disabled and unknown connect presets", () => {
    const options = [{ ...PALETTE_CONNECT_APP_OPTIONS[0]!, hidden: true }, { ...PALETTE_CONNECT_APP_OPTIONS[1]!, disabled: true }, { ...PALETTE_CONNECT_APP_OPTIONS[2]!, id: "other" }, PALETTE_CONNECT_APP_OPTIONS[3]!];
    expect(createCommandRegistry(handlers({ connectAppOptions: options })).slice(18).map((c) => c.id)).toEqual(["connect-app-docker"]);
  });

  it.each([
    ["send-request", "openSendRequest", [{ url: "https://a.test/" }]],
    ["import-request", "openImportRequest", ["https://a.test/"]],
    ["tool-qr-code", "openTool", ["qr-code", { url: "https://a.test/" }]],
    ["tool-code-snippet", "openTool", ["code-snippet", { curl: "curl 'https://a.test/' -X 'GET'" }]],
    ["tool-diff-text", "openTool", ["diff-text", { original: " https://a.test/ ", modified: "", language: "text" }]],
    ["dns-rules", "openRules", ["dns"]],
    ["downstream-rules", "openRules", ["downstream-proxy"]],
    ["connect-app-ios", "openConnectAppCommand", ["ios"]],
  ] as const)("%s calls %s", (id, handler, args) => {
    const bound = handlers();
    const registry = createCommandRegistry(bound);
    const parsed: DetectedCommandInput = { rawInput: " https://a.test/ ", intent: "url", url: "https://a.test/", requestInitialData: { url: "https://a.test/" } };
    const context: CommandRunContext = { rawInput: parsed.rawInput, intent: parsed.intent, parsed };
    registry.find((c) => c.id === id)!.run(context);
    expect(bound[handler]).toHaveBeenCalledWith(...args);
  });
});
