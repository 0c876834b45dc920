// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../../../shell", async () => ({
  ...(await import("../../../../../tests/unit/fakeShell")),
  writeClipboardText: async (text: string) => {
    (globalThis as { copied?: string }).copied = text;
  },
}));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }) }));

import "../../tests/jsdomStubs";
import { native } from "../../../../../tests/unit/fakeShell";
import { initialRulesFields, useRulesStore } from "../../rulesStore";
import { BypassRulesPage } from "../BypassRulesPage";
import { DnsConfigPage } from "../DnsConfigPage";
import { DownstreamProxyPage } from "../DownstreamProxyPage";
import { RateLimitsPage } from "../RateLimitsPage";
import { SettingsPage } from "../SettingsPage";

const wrap = (node: ReactNode) => render(<Theme>{node}</Theme>);
const updates = () => native.calls.filter((call) => /^update_/.test(call.cmd));
const fail = () => {
  throw "database is locked";
};

const storedBypass = {
  mode: "Blacklist",
  whitelistGroups: [],
  blacklistGroups: [{ id: "g1", name: "Local", enabled: true, system: true, entries: [{ pattern: { Exact: "a.test" }, enabled: true }] }],
};

beforeEach(() => {
  native.reset();
  useRulesStore.setState(initialRulesFields());
  native.answers.set("get_config", () => ({ downstream_proxy: null }));
});
afterEach(cleanup);

describe("a page whose load failed saves nothing", () => {
  const failingPages: Array<[string, () => ReactNode, string[]]> = [
    ["bypass", () => <BypassRulesPage />, ["get_bypass_rules_store"]],
    ["external proxy", () => <DownstreamProxyPage />, ["get_downstream_rules_store"]],
    ["DNS", () => <DnsConfigPage />, ["get_rule_dns_configs"]],
    ["rate limits", () => <RateLimitsPage />, ["get_rule_rate_limits"]],
    ["settings", () => <SettingsPage />, ["get_rule_settings"]],
  ];

  test.each(failingPages)("%s: the error and a retry show, every control that saves is off", async (_name, page, failing) => {
    for (const command of ["get_forward_rules_config", "get_rule_dns_configs", "get_rule_rate_limits", "get_downstream_rules_store", "get_bypass_rules_store"]) {
      native.answers.set(command, () => (command === "get_forward_rules_config" ? [] : command === "get_bypass_rules_store" ? storedBypass : {}));
    }
    native.answers.set("get_rule_settings", () => ({ enableLogging: true }));
    for (const command of failing) native.answers.set(command, fail);
    wrap(page());
    await screen.findByTestId("config-load-failed");
    for (const button of screen.queryAllByRole("button")) {
      if (button.textContent === "重试") continue;
      fireEvent.click(button);
    }
    for (const toggle of screen.queryAllByRole("switch")) fireEvent.click(toggle);
    for (const box of screen.queryAllByRole("checkbox")) fireEvent.click(box);
    for (const field of screen.queryAllByRole("spinbutton")) fireEvent.change(field, { target: { value: "5" } });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(updates()).toEqual([]);
  });

  test("retrying a failed bypass load reads the store and enables saving of edits", async () => {
    let attempts = 0;
    native.answers.set("get_bypass_rules_store", () => {
      attempts += 1;
      if (attempts === 1) throw "database is locked";
      return storedBypass;
    });
    native.answers.set("update_bypass_rules_store", () => null);
    wrap(<BypassRulesPage />);
    fireEvent.click(await screen.findByTestId("config-load-retry"));
    const entry = await screen.findByDisplayValue("a.test");
    expect(screen.getByTestId("bypass-save")).toHaveProperty("disabled", true);
    fireEvent.change(entry, { target: { value: "HTTPS://B.test:8443/x" } });
    fireEvent.click(screen.getByTestId("bypass-save"));
    await waitFor(() => expect(updates()).toHaveLength(1));
    expect(updates()[0]!.args.bypassStore).toMatchObject({
      mode: "Blacklist",
      blacklistGroups: [{ id: "g1", system: true, entries: [{ pattern: { Exact: "b.test" }, enabled: true }] }],
    });
    await waitFor(() => expect(screen.getByTestId("bypass-save")).toHaveProperty("disabled", true));
  });
});

test("the settings preview and its copy carry no password", async () => {
  const secretRule = {
    id: "up",
    description: "",
    enabled: true,
    builtin: false,
    stopAfterMatched: false,
    match: { domain: null, path: null, query: null, method: null, headers: null, originProtocol: null, port: null },
    responseFilter: null,
    actions: [{ type: "select_upstream_proxy", id: null, enabled: true, proxy: { url: "http://me:hunter2@p.test:1", password: "hunter2" } }],
  };
  native.answers.set("get_forward_rules_config", () => [secretRule]);
  native.answers.set("get_rule_dns_configs", () => ({ defaultEnvironment: "prod", environments: {}, globalHosts: {} }));
  native.answers.set("get_rule_rate_limits", () => ({}));
  native.answers.set("get_rule_settings", () => ({ enableLogging: false }));
  wrap(<SettingsPage />);
  await waitFor(() => expect(screen.getByTestId("rules-preview").textContent).toContain('"rules_count": 1'));
  expect(screen.getByTestId("rules-preview").textContent).not.toContain("hunter2");
  await waitFor(() => expect(screen.getByTestId("rules-preview-copy")).toHaveProperty("disabled", false));
  fireEvent.click(screen.getByTestId("rules-preview-copy"));
  await waitFor(() => expect((globalThis as { copied?: string }).copied).toContain('"id": "up"'));
  expect((globalThis as { copied?: string }).copied).not.toContain("hunter2");
});

test("turning the external proxy on keeps its certificate checks on", async () => {
  native.answers.set("get_config", () => ({ downstream_proxy: { proxy_type: "Https", host: "p.test", port: 8443, auth: { username: "u", password: "secret" }, tls_insecure: false, force_downstream_dns: false, enabled: false } }));
  native.answers.set("get_downstream_rules_store", () => ({ mode: "Disabled", whitelist: [], blacklist: [], proxy: null }));
  native.answers.set("update_upstream", () => null);
  native.answers.set("plugin:event|emit", () => null);
  wrap(<DownstreamProxyPage />);
  await waitFor(() => expect(screen.getByTestId("downstream-enabled")).toHaveProperty("disabled", false));
  fireEvent.click(screen.getByTestId("downstream-enabled"));
  await waitFor(() => expect(updates()).toHaveLength(1));
  expect(updates()[0]!.args.downstreamConfig).toEqual({
    proxy_type: "Http",
    host: "p.test",
    port: 8443,
    auth: { username: "u", password: "secret" },
    tls_insecure: false,
    force_downstream_dns: false,
    enabled: true,
  });
  expect(screen.getByTestId("downstream-tls-insecure").getAttribute("aria-checked")).toBe("false");
});
