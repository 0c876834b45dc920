// Rules as the native side writes them: every match key present (null when unset), every action
// field present (null when none). Together they cover each action kind and each matcher kind.
const emptyMatch = {
  domain: null,
  domains: null,
  originProtocol: null,
  port: null,
  path: null,
  query: null,
  method: null,
  headers: null,
};

const rule = (id: string, match: object, actions: object[], extra: object = {}) => ({
  id,
  description: `rule ${id}`,
  enabled: true,
  builtin: false,
  stopAfterMatched: false,
  match: { ...emptyMatch, ...match },
  responseFilter: null,
  actions,
  ...extra,
});

const forward = (fields: object) => ({
  type: "forward",
  id: "a-forward",
  enabled: null,
  subType: "local_file",
  target: null,
  filePath: null,
  mimeType: null,
  content: null,
  headers: null,
  statusCode: null,
  missingStatusCode: null,
  followRedirects: null,
  timeoutMs: null,
  protocol: null,
  ...fields,
});

export const NATIVE_RULES: Array<Record<string, unknown> & { id: string }> = [
  rule("map-remote", { domains: [{ type: "wildcard", value: "*.example.com" }], originProtocol: "https" }, [
    forward({ subType: "service", target: "http://127.0.0.1:3000/$1", followRedirects: false, timeoutMs: 5000, protocol: "http", mimeType: "text/plain" }),
  ]),
  rule("map-remote-defaults", { domain: { type: "exact", value: "single.example.com" } }, [forward({ subType: "service", target: "http://x" })]),
  rule("map-local", { path: { type: "regex", value: "^/static/.*" }, port: { type: "range", value: [8000, 9000] } }, [
    forward({ subType: "local_dir", filePath: "/srv/www", headers: { "X-Local": "1" }, missingStatusCode: 404 }),
  ]),
  rule("inline", { method: { type: "list", value: ["GET", "POST"] }, port: { type: "list", value: [80, 443] } }, [
    forward({ subType: "content", content: "{}", mimeType: "application/json", statusCode: 201 }),
  ]),
  rule(
    "modify",
    {
      domains: [{ type: "template", value: "{env}.api.example.com" }],
      query: { debug: { type: "exists", value: "" }, id: { type: "exact", value: "7" } },
      headers: { "X-Trace": { type: "regex", value: "^t-" } },
    },
    [
      {
        type: "modify_request",
        id: "a-mreq",
        enabled: true,
        operations: [{ type: "set_request_headers", entries: [{ key: "Authorization", value: "Bearer t" }] }],
      },
      { type: "modify_response", id: "a-mres", enabled: false, operations: [{ type: "rewrite_response_status", statusCode: 500, message: null }] },
    ],
  ),
  rule("reject", { domains: [{ type: "exact", value: "blocked.test" }], method: { type: "single", value: "DELETE" } }, [
    { type: "reject", id: "a-reject", enabled: true, mode: "response", status: 451, reason: null },
  ]),
  rule("network-error", { port: { type: "single", value: 8443 } }, [
    { type: "reject", id: null, enabled: null, mode: "network_error", status: 502, reason: "down" },
  ]),
  rule("slow", { path: { type: "wildcard", value: "/download/*" } }, [
    { type: "dns_resolve", id: "a-dns", enabled: true, mode: "custom", ip: "10.0.0.7" },
    { type: "select_upstream_proxy", id: "a-up", enabled: true, proxyType: "Socks5", host: "10.0.0.1", port: 1080, auth: { username: "u", password: "p" }, tlsInsecure: false },
    { type: "delay_request", id: "a-dreq", enabled: true, delayMs: { min: 100, max: 300 } },
    { type: "rate_limit", id: "a-rl", enabled: true, mode: "throttle", requestSpeed: null, responseSpeed: { max: 64, burst: null } },
    { type: "delay_response", id: "a-dres", enabled: true, delayMs: 250 },
  ]),
  rule(
    "breakpoints",
    { domains: [{ type: "exact", value: "a.test" }, { type: "exact", value: "b.test" }] },
    [
      { type: "dns_resolve", id: "a-dns2", enabled: null, mode: "default", ip: null },
      {
        type: "breakpoint",
        id: "a-bp",
        enabled: true,
        mode: "both",
        timeoutSec: 30,
        condition: { logic: "or", conditions: [{ field: "status", operator: "equals", value: "500" }] },
        priority: 5,
        preset: null,
      },
      { type: "rate_limit", id: "a-off", enabled: true, mode: "offline", requestSpeed: { max: 10, burst: 20 }, responseSpeed: null },
    ],
    { stopAfterMatched: true, responseFilter: { statusCodes: [500], contentTypes: null } },
  ),
  rule("builtin", {}, [], { builtin: true, enabled: false }),
];
