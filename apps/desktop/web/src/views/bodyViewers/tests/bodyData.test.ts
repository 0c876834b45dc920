import { describe, expect, it } from "vitest";
import { bodyByteLength, bodyDataToText, normalizeInlineBody } from "../bodyData";
import { fingerprintBytes, parseContentEncoding } from "../encoding";

describe("body data", () => {
  it("normalises text, bytes, buffers and lists, and nothing else", () => {
    expect(normalizeInlineBody("hi")).toBe("hi");
    expect(normalizeInlineBody([104, 105])).toEqual(new Uint8Array([104, 105]));
    expect(normalizeInlineBody(new Uint8Array([1]).buffer)).toEqual(new Uint8Array([1]));
    expect(normalizeInlineBody(null)).toBeUndefined();
    expect(normalizeInlineBody({ a: 1 })).toBeUndefined();
  });

  it("decodes bytes as UTF-8, replacing invalid sequences", () => {
    expect(bodyDataToText(undefined)).toBe("");
    expect(bodyDataToText(new TextEncoder().encode("你好"))).toBe("你好");
    expect(bodyDataToText(new Uint8Array([0x61, 0xff]))).toBe("a\uFFFD");
  });

  it("measures text by its UTF-8 length", () => {
    const cases: [string, number][] = [
      ["abc", 3],
      ["é", 2],
      ["你", 3],
      ["😀", 4],
    ];
    for (const [text, length] of cases) expect(bodyByteLength(text)).toBe(length);
    expect(bodyByteLength(new Uint8Array(7))).toBe(7);
  });
});

describe("parseContentEncoding", () => {
  const cases: [string | undefined, string | undefined][] = [
    ["gzip", "gzip"],
    ["x-gzip", "gzip"],
    ["br", "brotli"],
    ["BR", "brotli"],
    ["deflate", "deflate"],
    ["identity", undefined],
    [undefined, undefined],
  ];
  it.each(cases)("%s gives %s", (value, expected) => {
    expect(parseContentEncoding(value)).toBe(expected);
  });
});

describe("fingerprintBytes", () => {
  const reference = (bytes: number[]) => {
    let h = bytes.length;
    const head = Math.min(16, bytes.length);
    const tail = Math.min(16, bytes.length - head);
    for (const b of [...bytes.slice(0, head), ...bytes.slice(bytes.length - tail)]) h = (h * 33 + b) % 2 ** 32;
    return `${bytes.length}:${h.toString(16)}`;
  };
  it("is 0 for nothing and reads at most the first and last 16 bytes", () => {
    expect(fingerprintBytes(new Uint8Array(0))).toBe("0");
    expect(fingerprintBytes(new Uint8Array([1, 2, 3]))).toBe(reference([1, 2, 3]));
    const long = Array.from({ length: 1000 }, (_, i) => (i * 7) % 256);
    expect(fingerprintBytes(Uint8Array.from(long))).toBe(reference(long));
    const middleChanged = [...long];
    middleChanged[500] ^= 0xff;
    expect(fingerprintBytes(Uint8Array.from(middleChanged))).toBe(fingerprintBytes(Uint8Array.from(long)));
  });
});
