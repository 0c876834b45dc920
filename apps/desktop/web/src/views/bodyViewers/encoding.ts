// Content-Encoding of a body and a cheap fingerprint that keys its decoded copy.

export type BodyEncoding = "gzip" | "brotli" | "deflate";

export function parseContentEncoding(value: string | null | undefined): BodyEncoding | undefined {
  if (!value) return undefined;
  const lower = value.toLowerCase();
  if (lower.includes("gzip")) return "gzip";
  if (lower.includes("br")) return "brotli";
  if (lower.includes("deflate")) return "deflate";
  return undefined;
}

/** Hashes the length and at most the first and last 16 bytes, so any size costs the same. */
export function fingerprintBytes(bytes: Uint8Array): string {
  const n = bytes.length;
  if (n === 0) return "0";
  let hash = n >>> 0;
  const step = (byte: number) => {
    hash = (Math.imul(hash, 33) + byte) >>> 0;
  };
  const head = Math.min(16, n);
  for (let i = 0; i < head; i++) step(bytes[i]);
  const tail = Math.min(16, n - head);
  for (let i = n - tail; i < n; i++) step(bytes[i]);
  return `${n}:${hash.toString(16)}`;
}
