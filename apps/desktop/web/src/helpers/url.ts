// Reading hosts, ports and URL parts out of the texts sessions carry.

export interface HostPort {
  host: string;
  port: string;
}

const SCHEME_PREFIX = /^[a-z0-9+.-]+:\/\//i;
const HTTP_SCHEME_PREFIX = /^https?:\/\//i;

// A scheme, which a URL the parser can read begins with (it skips leading spaces and controls, and
// tabs and line breaks anywhere). Without one the parser can only fail, and a failure costs an
// exception: host:port texts are read for every row a table draws.
const SCHEME_START = /^[a-z][a-z0-9+.\-\t\n\r]*:/i;

function mayBeAbsoluteUrl(text: string): boolean {
  let start = 0;
  while (start < text.length && text.charCodeAt(start) <= 0x20) start += 1;
  return SCHEME_START.test(text.slice(start));
}

function parseAbsoluteUrl(text: string): URL | undefined {
  if (!mayBeAbsoluteUrl(text)) return undefined;
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

export function stripScheme(text: string): string {
  return text.replace(SCHEME_PREFIX, "");
}

export function stripPathQueryFragment(text: string): string {
  const cut = text.search(/[/?#]/);
  return cut < 0 ? text : text.slice(0, cut);
}

export function parseHostPort(text: string | null | undefined): HostPort {
  const trimmed = (text ?? "").trim();
  if (!trimmed) return { host: "", port: "" };

  const url = parseAbsoluteUrl(trimmed);
  if (url && url.hostname) return { host: url.hostname, port: url.port };

  const authority = stripPathQueryFragment(stripScheme(trimmed));
  if (authority.startsWith("[")) {
    const close = authority.indexOf("]");
    if (close > 0) {
      const port = /^:(\d+)/.exec(authority.slice(close + 1));
      return { host: authority.slice(0, close + 1), port: port?.[1] ?? "" };
    }
    return { host: authority, port: "" };
  }
  const single = /^([^:]*):(\d+)$/.exec(authority);
  if (single) return { host: single[1] ?? "", port: single[2] ?? "" };
  return { host: authority, port: "" };
}

export function extractHost(text: string | null | undefined): string {
  return parseHostPort(text).host;
}

export function extractHostname(url: string | null | undefined): string {
  const trimmed = (url ?? "").trim();
  if (!trimmed) return "";
  const parsed = parseAbsoluteUrl(trimmed);
  if (parsed && parsed.hostname) return parsed.hostname;
  return extractHost(trimmed);
}

export interface SessionUrlInput {
  url?: string | null;
  protocol?: string | null;
  domain?: string | null;
  path?: string | null;
}

export interface SessionUrlParts {
  protocol: string;
  domain: string;
  path: string;
  port: string;
}

export function parseSessionUrlParts(input: SessionUrlInput): SessionUrlParts {
  const parts: SessionUrlParts = {
    protocol: (input.protocol ?? "").trim(),
    domain: (input.domain ?? "").trim(),
    path: (input.path ?? "").trim(),
    port: "",
  };
  const url = (input.url ?? "").trim();
  if (!url) return parts;

  if (HTTP_SCHEME_PREFIX.test(url)) {
    const parsed = parseAbsoluteUrl(url);
    if (parsed) {
      if (!parts.protocol) parts.protocol = parsed.protocol.replace(/:$/, "");
      if (!parts.domain) parts.domain = parsed.hostname;
      if (!parts.path) parts.path = parsed.pathname + parsed.search;
      if (!parts.port) parts.port = parsed.port;
    }
  }

  const rest = url.replace(HTTP_SCHEME_PREFIX, "");
  const slash = rest.indexOf("/");
  const authority = slash < 0 ? rest : rest.slice(0, slash);
  const hostPort = parseHostPort(authority);
  if (!parts.domain) parts.domain = hostPort.host;
  if (!parts.port) parts.port = hostPort.port;
  if (!parts.path && slash >= 0) parts.path = rest.slice(slash);
  return parts;
}
