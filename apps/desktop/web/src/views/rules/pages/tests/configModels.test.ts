import { describe, expect, test } from "vitest";
import { bypassTextToPattern, fromBackendStore, normalizeBypassRuleInput, toBackendStore, withHostOnSide } from "../../model/bypass";
import { configPreview, withoutPasswords } from "../../model/configPreview";
import { addEnvironment, deleteEnvironment, duplicateEnvironment, renameEnvironment, saveHost } from "../../model/dnsEdits";
import { configFromForm, formFromConfig, parseList, parsePortInput, stringToDomainPattern } from "../../model/downstream";
import type { DnsConfigs, ForwardRule } from "../../model/types";

describe("bypass entries", () => {
  test.each([
    ["  HTTPS://API.Example.TEST:8443/path?q=1 ", "api.example.test"],
    ["example.test.", "example.test"],
    ["[::1]:8080", "[::1]"],
    ["host.test:443", "host.test"],
    ["a:b:c", "a:b:c"],
    ["*.example.test/path", "*.example.test"],
    ["   ", ""],
    ["http:///", ""],
  ])("%j is saved as %j", (input, expected) => {
    expect(normalizeBypassRuleInput(input)).toBe(expected);
  });

  test.each([
    ["*.example.*", { WildcardSuffix: "*.example.*" }],
    ["api.*.test", { Wildcard: "api.*.test" }],
    ["example.test", { Exact: "example.test" }],
  ])("%s becomes %j", (text, pattern) => expect(bypassTextToPattern(text)).toEqual(pattern));

  test("entries that normalise to nothing are dropped when saved; modes map both ways", () => {
    const store = fromBackendStore({ mode: "Whitelist", whitelistGroups: [], blacklistGroups: [] });
    store.blacklistGroups = [{ id: "g", name: "G", enabled: true, system: true, entries: [{ value: " ", enabled: true }, { value: "A.test", enabled: false }] }];
    const saved = toBackendStore(store);
    expect(saved.mode).toBe("Whitelist");
    expect(saved.blacklistGroups?.[0]).toEqual({ id: "g", name: "G", enabled: true, system: true, entries: [{ pattern: { Exact: "a.test" }, enabled: false }] });
    expect(fromBackendStore({ mode: "Odd" as never }).mode).toBe("disabled");
  });

  test("a host already in the custom group only switches the mode", () => {
    const first = withHostOnSide(fromBackendStore({ mode: "Disabled" }), "blacklist", "a.test");
    expect(first.existed).toBe(false);
    const again = withHostOnSide(first.store, "blacklist", "A.TEST");
    expect(again.existed).toBe(true);
    expect(again.store.mode).toBe("blacklist");
    expect(again.store.blacklistGroups).toEqual([{ id: "custom", name: "Custom", enabled: true, system: false, entries: [{ value: "a.test", enabled: true }] }]);
  });
});

describe("external proxy form", () => {
  test("certificate checks stay on unless the user turned them off", () => {
    const form = formFromConfig({ proxy_type: "Https", host: "p.test", port: 8080, auth: null, force_downstream_dns: false, enabled: true });
    expect(form.mode).toBe("http");
    expect(configFromForm(form)).toMatchObject({ proxy_type: "Http", tls_insecure: false, auth: null, port: 8080 });
    expect(configFromForm({ ...form, tlsInsecure: true }).tls_insecure).toBe(true);
    expect(configFromForm({ ...form, username: "u" }).auth).toEqual({ username: "u", password: "" });
  });

  test.each([
    ["", "请输入外部代理端口"],
    ["0", "端口号需在 1 到 65535 之间"],
    ["70000", "端口号需在 1 到 65535 之间"],
    ["abc", "端口号需在 1 到 65535 之间"],
  ])("port %j is refused with %s", (text, error) => expect(parsePortInput(text)).toEqual({ error }));

  test("a port text is read up to its first non-digit", () => expect(parsePortInput(" 8080x ")).toEqual({ port: 8080 }));

  test("lists split at commas and lines, drop case-insensitive repeats, keep the first spelling", () => {
    expect(parseList("A.test, a.TEST\n b.test,,\n")).toEqual(["A.test", "b.test"]);
    expect(stringToDomainPattern("*.x.*")).toEqual({ WildcardSuffix: "*.x.*" });
    expect(stringToDomainPattern("*.x")).toEqual({ Wildcard: "*.x" });
    expect(stringToDomainPattern("a.*.x")).toEqual({ Exact: "a.*.x" });
  });
});

describe("DNS edits", () => {
  const configs = (): DnsConfigs => ({
    defaultEnvironment: "prod",
    environments: { prod: { hosts: { "a.test": { ip: "1.1.1.1", enabled: true }, "b.test": { ip: "2.2.2.2", enabled: true } } }, dev: { hosts: {} } },
    globalHosts: {},
  });

  test("duplicating prod twice gives prod_copy, then prod_copy2", () => {
    const once = duplicateEnvironment(configs(), "prod");
    if (!once.ok) throw new Error("refused");
    expect(once.selected).toBe("prod_copy");
    const twice = duplicateEnvironment(once.configs, "prod");
    expect(twice.ok && twice.selected).toBe("prod_copy2");
  });

  test("deleting the default makes the first remaining one the default; the last one stays", () => {
    const deleted = deleteEnvironment(configs(), "prod");
    expect(deleted.ok && deleted.configs.defaultEnvironment).toBe("dev");
    if (!deleted.ok) return;
    expect(deleteEnvironment(deleted.configs, "dev")).toEqual({ ok: false, error: "无法删除", description: "至少需要保留一个环境" });
  });

  test("renames keep the default and refuse taken names; new environments take the first free number", () => {
    const renamed = renameEnvironment(configs(), "prod", "live");
    expect(renamed.ok && renamed.configs.defaultEnvironment).toBe("live");
    expect(renameEnvironment(configs(), "prod", "dev")).toEqual({ ok: false, error: "环境名称已存在" });
    expect(addEnvironment(configs()).ok && (addEnvironment(configs()) as { selected: string }).selected).toBe("env_1");
  });

  test("host saves refuse blanks and taken names", () => {
    expect(saveHost(configs(), "prod", "a.test", " ", "1.1.1.1", true)).toEqual({ ok: false, error: "域名和 IP 不能为空" });
    expect(saveHost(configs(), "prod", "a.test", "b.test", "1.1.1.1", true)).toEqual({ ok: false, error: "域名已存在" });
    const moved = saveHost(configs(), "prod", "a.test", "c.test", "3.3.3.3", false);
    expect(moved.ok && Object.entries(moved.configs.environments.prod!.hosts!)).toEqual([
      ["b.test", { ip: "2.2.2.2", enabled: true }],
      ["c.test", { ip: "3.3.3.3", enabled: false }],
    ]);
  });
});

describe("configuration preview", () => {
  const rule = {
    id: "r1",
    enabled: true,
    actions: [{ type: "select_upstream_proxy", proxy: { url: "http://user:hunter2@p.test:8080", password: "hunter2" } }],
  } as unknown as ForwardRule;
  const config = { version: "1.0", dnsConfigs: { defaultEnvironment: "prod", environments: {}, globalHosts: {} }, rateLimits: {}, settings: { enableLogging: true }, rules: [rule] };

  test("the preview summarises the rules", () => {
    expect(configPreview(config)).toEqual({
      version: "1.0",
      dns_configs: { default_environment: "prod", environments_count: 0, global_hosts_count: 0 },
      rate_limits: {},
      rules_count: 1,
      rules_summary: [{ id: "r1", enabled: true, actions: 1 }],
    });
  });

  test("passwords are masked wherever they are, in fields and in proxy URLs", () => {
    const text = JSON.stringify(withoutPasswords(config));
    expect(text).not.toContain("hunter2");
    expect(text).toContain("http://user:********@p.test:8080");
  });
});
