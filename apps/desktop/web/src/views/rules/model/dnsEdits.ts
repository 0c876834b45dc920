// Edits of the DNS environments and hosts: each gives the next configuration or a refusal text.
import type { DnsConfigs } from "./types";

export interface DnsHostEntry {
  ip: string;
  enabled: boolean;
}

export type DnsEdit = { ok: true; configs: DnsConfigs; selected?: string } | { ok: false; error: string; description?: string };

export const EXAMPLE_DOMAIN = "example.test";
export const GLOBAL_HOST_IP = "9.9.9.9";

export const environmentNames = (configs: DnsConfigs) => Object.keys(configs.environments ?? {});

export function hostsOf(configs: DnsConfigs, environment: string | null): Record<string, DnsHostEntry> {
  const hosts = environment === null ? configs.globalHosts : configs.environments[environment]?.hosts;
  return (hosts ?? {}) as Record<string, DnsHostEntry>;
}

function withHosts(configs: DnsConfigs, environment: string | null, hosts: Record<string, DnsHostEntry>): DnsConfigs {
  if (environment === null) return { ...configs, globalHosts: hosts };
  return { ...configs, environments: { ...configs.environments, [environment]: { ...configs.environments[environment], hosts } } };
}

function firstFree(prefix: string, taken: (name: string) => boolean, start = 1): string {
  for (let n = start; ; n += 1) if (!taken(`${prefix}${n}`)) return `${prefix}${n}`;
}

/** The environment to show: the wanted one while it exists, else the default, else the first. */
export function validSelection(configs: DnsConfigs, wanted: string | undefined): string {
  const names = environmentNames(configs);
  if (wanted && names.includes(wanted)) return wanted;
  if (names.includes(configs.defaultEnvironment)) return configs.defaultEnvironment;
  return names[0] ?? (configs.defaultEnvironment || "prod");
}

export function addEnvironment(configs: DnsConfigs): DnsEdit {
  const name = firstFree("env_", (candidate) => candidate in configs.environments);
  return { ok: true, configs: { ...configs, environments: { ...configs.environments, [name]: { hosts: {} } } }, selected: name };
}

export function renameEnvironment(configs: DnsConfigs, from: string, to: string): DnsEdit {
  const name = to.trim();
  if (!name || name === from) return { ok: true, configs };
  if (name in configs.environments) return { ok: false, error: "环境名称已存在" };
  const environments = Object.fromEntries(Object.entries(configs.environments).filter(([key]) => key !== from));
  environments[name] = configs.environments[from] ?? { hosts: {} };
  return {
    ok: true,
    configs: { ...configs, environments, defaultEnvironment: configs.defaultEnvironment === from ? name : configs.defaultEnvironment },
    selected: name,
  };
}

export function duplicateEnvironment(configs: DnsConfigs, from: string): DnsEdit {
  const taken = (candidate: string) => candidate in configs.environments;
  const name = taken(`${from}_copy`) ? firstFree(`${from}_copy`, taken, 2) : `${from}_copy`;
  const hosts = structuredClone(configs.environments[from]?.hosts ?? {});
  return { ok: true, configs: { ...configs, environments: { ...configs.environments, [name]: { hosts } } }, selected: name };
}

export function deleteEnvironment(configs: DnsConfigs, name: string): DnsEdit {
  const names = environmentNames(configs);
  if (names.length <= 1) return { ok: false, error: "无法删除", description: "至少需要保留一个环境" };
  const environments = Object.fromEntries(Object.entries(configs.environments).filter(([key]) => key !== name));
  const first = Object.keys(environments)[0] ?? "prod";
  return {
    ok: true,
    configs: { ...configs, environments, defaultEnvironment: configs.defaultEnvironment === name ? first : configs.defaultEnvironment },
    selected: first,
  };
}

export function addHost(configs: DnsConfigs, environment: string | null): DnsEdit {
  const hosts = hostsOf(configs, environment);
  const global = environment === null;
  const host = firstFree(global ? "global-" : "new-domain-", (candidate) => `${candidate}.${EXAMPLE_DOMAIN}` in hosts);
  const entry = { ip: global ? GLOBAL_HOST_IP : "127.0.0.1", enabled: true };
  return { ok: true, configs: withHosts(configs, environment, { ...hosts, [`${host}.${EXAMPLE_DOMAIN}`]: entry }) };
}

export function saveHost(configs: DnsConfigs, environment: string | null, oldHost: string, host: string, ip: string, enabled: boolean): DnsEdit {
  const name = host.trim();
  const address = ip.trim();
  if (!name || !address) return { ok: false, error: "域名和 IP 不能为空" };
  const hosts = hostsOf(configs, environment);
  if (name !== oldHost && name in hosts) return { ok: false, error: "域名已存在" };
  const next = Object.fromEntries(Object.entries(hosts).filter(([key]) => key !== oldHost));
  if (name === oldHost) return { ok: true, configs: withHosts(configs, environment, { ...hosts, [name]: { ...hosts[name], ip: address, enabled } }) };
  next[name] = { ip: address, enabled };
  return { ok: true, configs: withHosts(configs, environment, next) };
}

export function deleteHost(configs: DnsConfigs, environment: string | null, host: string): DnsEdit {
  const hosts = Object.fromEntries(Object.entries(hostsOf(configs, environment)).filter(([key]) => key !== host));
  return { ok: true, configs: withHosts(configs, environment, hosts) };
}
