import { afterEach, describe, expect, it } from "vitest";
import { parserCurl, setCurlConverterLoaderForTests } from "../../src/helpers/curlConverter";

describe("the cURL converter", () => {
  afterEach(() => setCurlConverterLoaderForTests(undefined));

  it("parses a command line into method, URL, headers and body", async () => {
    const parsed = await parserCurl(
      `curl -X POST 'https://a.test/x?q=1' -H 'Content-Type: application/json' -H "X-Quote: it's" --data-raw '{"a":1}'`,
    );
    expect(parsed.method).toBe("post");
    expect(parsed.raw_url).toBe("https://a.test/x?q=1");
    expect(parsed.headers).toMatchObject({ "Content-Type": "application/json", "X-Quote": "it's" });
    expect(parsed.data).toEqual({ a: 1 });
  });

  it("reports a failed load, and loads again on the next use", async () => {
    setCurlConverterLoaderForTests(() => Promise.reject(new Error("offline")));
    await expect(parserCurl("curl https://a.test/")).rejects.toThrow("offline");
    setCurlConverterLoaderForTests(undefined);
    await expect(parserCurl("curl https://a.test/")).resolves.toMatchObject({ method: "get" });
  });
});
