// What the settings page previews and copies of the rules configuration. Neither ever carries a
// password: rules may hold upstream proxy credentials, which are replaced by a fixed mask.
import type { RulesConfigExport } from "./types";

export const PASSWORD_MASK = "********";

const SECRET_KEYS = new Set(["password", "passwd", "proxy_password", "proxypassword"]);

/** A deep copy with the value of every password field masked. */
export function withoutPasswords<T>(value: T): T {
  if (Array.isArray(value)) return value.map(withoutPasswords) as T;
  if (value && typeof value === "object") {
    return Object.fromEntries(
      Object.entries(value).map(([key, inner]) => [
        key,
        SECRET_KEYS.has(key.toLowerCase()) && inner !== null && inner !== undefined && inner !== "" ? PASSWORD_MASK : withoutPasswords(inner),
      ]),
    ) as T;
  }
  if (typeof value === "string") return maskUrlPassword(value) as T;
  return value;
}

/** "scheme://user:secret@host" loses its secret; other texts stay as they are. */
function maskUrlPassword(text: string): string {
  return text.replace(/^([a-z][a-z0-9+.-]*:\/\/[^:/@\s]*):[^@/\s]+@/i, `$1:${PASSWORD_MASK}@`);
}

export function configPreview(config: RulesConfigExport) {
  return withoutPasswords({
    version: "1.0",
    dns_configs: {
      default_environment: config.dnsConfigs.defaultEnvironment,
      environments_count: Object.keys(config.dnsConfigs.environments ?? {}).length,
      global_hosts_count: Object.keys(config.dnsConfigs.globalHosts ?? {}).length,
    },
    rate_limits: config.rateLimits,
    rules_count: config.rules.length,
    rules_summary: config.rules.map((rule) => ({ id: rule.id, enabled: rule.enabled, actions: rule.actions.length })),
  });
}

export function configStatistics(config: RulesConfigExport) {
  return {
    rules: config.rules.length,
    enabled: config.rules.filter((rule) => rule.enabled).length,
    environments: Object.keys(config.dnsConfigs.environments ?? {}).length,
    actions: config.rules.reduce((sum, rule) => sum + rule.actions.length, 0),
  };
}
