// Header names and values the header editors and the composer suggest while typing.

export interface HeaderSuggestion {
  value: string;
  label: string;
  description: string;
}

const entry = (value: string, description: string): HeaderSuggestion => ({ value, label: value, description });

export const HTTP_HEADER_KEYS: readonly HeaderSuggestion[] = [
  entry("Accept", "Media types the client can handle"),
  entry("Accept-Charset", "Character sets the client accepts"),
  entry("Accept-Encoding", "Content encodings the client accepts"),
  entry("Accept-Language", "Natural languages the client prefers"),
  entry("Content-Type", "Media type of the request body"),
  entry("Content-Length", "Size of the request body in bytes"),
  entry("Content-Encoding", "Encoding applied to the body"),
  entry("Content-Language", "Language of the body"),
  entry("Content-Disposition", "How the body should be presented"),
  entry("Authorization", "Credentials for the server"),
  entry("Proxy-Authorization", "Credentials for a proxy"),
  entry("WWW-Authenticate", "Authentication method the server asks for"),
  entry("Cache-Control", "Caching directives"),
  entry("Pragma", "Legacy caching directive"),
  entry("Expires", "Date after which the response is stale"),
  entry("If-Match", "Apply only when the entity tag matches"),
  entry("If-None-Match", "Apply only when no entity tag matches"),
  entry("If-Modified-Since", "Apply only when modified since the date"),
  entry("If-Unmodified-Since", "Apply only when unmodified since the date"),
  entry("ETag", "Identifier of a resource version"),
  entry("Last-Modified", "Date the resource last changed"),
  entry("Connection", "Whether the connection stays open"),
  entry("Keep-Alive", "Parameters of a persistent connection"),
  entry("Upgrade", "Protocol to switch to"),
  entry("Host", "Host and port of the server"),
  entry("Origin", "Origin that started the request"),
  entry("Referer", "Address of the previous page"),
  entry("User-Agent", "Software that sends the request"),
  entry("From", "Email address of the user"),
  entry("Access-Control-Request-Method", "Method of the preflighted request"),
  entry("Access-Control-Request-Headers", "Headers of the preflighted request"),
  entry("Cookie", "Cookies stored for the server"),
  entry("Set-Cookie", "Cookie the server sends to the client"),
  entry("Range", "Part of the resource to return"),
  entry("If-Range", "Send the range only when unchanged"),
  entry("X-Requested-With", "Marks a script-made request"),
  entry("X-CSRF-Token", "Token against cross-site request forgery"),
  entry("X-XSRF-Token", "Token against cross-site request forgery"),
  entry("X-Forwarded-For", "Client address behind proxies"),
  entry("X-Forwarded-Host", "Original host behind proxies"),
  entry("X-Forwarded-Proto", "Original scheme behind proxies"),
  entry("X-Real-IP", "Client address seen by the first proxy"),
  entry("X-API-Key", "Key of an API client"),
  entry("X-Request-ID", "Identifier of the request"),
  entry("X-Correlation-ID", "Identifier shared by related requests"),
  entry("Transfer-Encoding", "Encoding used to transfer the body"),
  entry("TE", "Transfer encodings the client accepts"),
  entry("Trailer", "Headers sent after the body"),
  entry("Date", "Date the message was sent"),
  entry("Expect", "Expectation the server must meet"),
  entry("Max-Forwards", "Remaining number of forwards"),
  entry("Via", "Proxies the message passed"),
  entry("Warning", "Additional status information"),
];

const USER_AGENTS = [
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36", "Chrome 120 on Windows"],
  ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36", "Chrome 120 on macOS"],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox 121 on Windows"],
  ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Safari/605.1.15", "Safari 17.2 on macOS"],
  ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1", "Safari 17.2 on iPhone"],
  ["curl/8.4.0", "curl"],
  ["PostmanRuntime/7.35.0", "Postman"],
  ["axios/1.6.2", "axios"],
] as const;

const values = (list: ReadonlyArray<readonly [string, string]>) => list.map(([value, description]) => entry(value, description));

export const HTTP_HEADER_VALUES: Readonly<Record<string, readonly HeaderSuggestion[]>> = {
  Accept: values([
    ["*/*", "Any media type"],
    ["application/json", "JSON"],
    ["application/xml", "XML"],
    ["text/html", "HTML"],
    ["text/plain", "Plain text"],
    ["text/css", "CSS"],
    ["text/javascript", "JavaScript"],
    ["image/*", "Any image"],
    ["image/png", "PNG image"],
    ["image/jpeg", "JPEG image"],
    ["image/webp", "WebP image"],
    ["image/svg+xml", "SVG image"],
    ["application/pdf", "PDF document"],
    ["application/octet-stream", "Binary data"],
    ["multipart/form-data", "Multipart form"],
  ]),
  "Content-Type": values([
    ["application/json", "JSON"],
    ["application/json; charset=utf-8", "JSON in UTF-8"],
    ["application/xml", "XML"],
    ["application/x-www-form-urlencoded", "URL-encoded form"],
    ["multipart/form-data", "Multipart form"],
    ["text/plain", "Plain text"],
    ["text/plain; charset=utf-8", "Plain text in UTF-8"],
    ["text/html", "HTML"],
    ["text/html; charset=utf-8", "HTML in UTF-8"],
    ["text/css", "CSS"],
    ["text/javascript", "JavaScript"],
    ["application/javascript", "JavaScript"],
    ["image/png", "PNG image"],
    ["image/jpeg", "JPEG image"],
    ["image/gif", "GIF image"],
    ["image/webp", "WebP image"],
    ["image/svg+xml", "SVG image"],
    ["application/pdf", "PDF document"],
    ["application/octet-stream", "Binary data"],
  ]),
  "Accept-Encoding": values([
    ["gzip", "gzip"],
    ["deflate", "deflate"],
    ["br", "Brotli"],
    ["gzip, deflate", "gzip or deflate"],
    ["gzip, deflate, br", "gzip, deflate or Brotli"],
    ["identity", "No encoding"],
    ["*", "Any encoding"],
  ]),
  "Accept-Language": values([
    ["en", "English"],
    ["en-US", "English (United States)"],
    ["en-GB", "English (United Kingdom)"],
    ["zh", "Chinese"],
    ["zh-CN", "Chinese (China)"],
    ["zh-TW", "Chinese (Taiwan)"],
    ["ja", "Japanese"],
    ["ko", "Korean"],
    ["fr", "French"],
    ["de", "German"],
    ["es", "Spanish"],
    ["*", "Any language"],
  ]),
  Authorization: values([
    ["Bearer ", "Bearer token"],
    ["Basic ", "Basic credentials"],
    ["Digest ", "Digest credentials"],
    ["ApiKey ", "API key"],
  ]),
  "Cache-Control": values([
    ["no-cache", "Revalidate before use"],
    ["no-store", "Never store"],
    ["no-cache, no-store", "Neither store nor reuse"],
    ["max-age=0", "Stale at once"],
    ["max-age=3600", "Fresh for an hour"],
    ["max-age=86400", "Fresh for a day"],
    ["max-age=604800", "Fresh for a week"],
    ["private", "Only the browser may cache"],
    ["public", "Any cache may store"],
    ["must-revalidate", "Revalidate once stale"],
  ]),
  Connection: values([
    ["keep-alive", "Keep the connection open"],
    ["close", "Close after the response"],
    ["upgrade", "Switch protocols"],
  ]),
  "Content-Encoding": values([
    ["gzip", "gzip"],
    ["deflate", "deflate"],
    ["br", "Brotli"],
    ["identity", "No encoding"],
  ]),
  "Transfer-Encoding": values([
    ["chunked", "Body in chunks"],
    ["compress", "LZW compression"],
    ["deflate", "deflate"],
    ["gzip", "gzip"],
  ]),
  "User-Agent": values(USER_AGENTS),
  "X-Requested-With": values([
    ["XMLHttpRequest", "XMLHttpRequest"],
    ["Fetch", "Fetch API"],
  ]),
  Origin: values([
    ["http://localhost", "Local server"],
    ["http://localhost:3000", "Local development server"],
    ["http://localhost:5173", "Local development server"],
    ["https://localhost", "Local server over TLS"],
  ]),
  Pragma: values([["no-cache", "Revalidate before use"]]),
  Expect: values([["100-continue", "Wait for the server before the body"]]),
  Upgrade: values([
    ["websocket", "WebSocket"],
    ["h2c", "HTTP/2 without TLS"],
  ]),
};

const matches = (text: string) => {
  const needle = text.toLowerCase();
  return (item: HeaderSuggestion) => item.value.toLowerCase().includes(needle) || item.label.toLowerCase().includes(needle);
};

export function getHeaderKeySuggestions(text: string): HeaderSuggestion[] {
  return text ? HTTP_HEADER_KEYS.filter(matches(text)) : [...HTTP_HEADER_KEYS];
}

/** Values for one header, looked up by its exact name. */
export function getHeaderValueSuggestions(headerName: string, text: string): HeaderSuggestion[] {
  const list = Object.hasOwn(HTTP_HEADER_VALUES, headerName) ? HTTP_HEADER_VALUES[headerName]! : [];
  return text ? list.filter(matches(text)) : [...list];
}

export const MIME_TYPE_SUGGESTIONS = HTTP_HEADER_VALUES["Content-Type"]!;
