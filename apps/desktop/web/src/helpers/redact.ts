import type { ProxyConfig } from "../bindings/generated";

/** A copy of the configuration fit for the console: the downstream proxy's credentials are hidden. */
export function redactProxyConfig(config: ProxyConfig): Record<string, unknown> {
  const downstream = config.downstream_proxy;
  if (!downstream || downstream.auth === null) return { ...config };
  return { ...config, downstream_proxy: { ...downstream, auth: "[redacted]" } };
}
