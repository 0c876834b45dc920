import { describe, expect, test } from "vitest";
import { fromBackend, normalizeDnsActions, toBackend } from "../model/conversion";
import type { ForwardRule, NativeRule } from "../model/types";
import { NATIVE_RULES } from "./nativeRules";

describe("native rule JSON and the interface's rule model", () => {
  test.each(NATIVE_RULES.map((rule) => [rule.id, rule] as const))("%s reads and writes back unchanged", (_id, native) => {
    const model = fromBackend(structuredClone(native) as NativeRule);
    expect(toBackend(model)).toEqual(native);
    // A second trip through the model changes nothing either.
    expect(toBackend(fromBackend(toBackend(model)))).toEqual(native);
  });

  test("a service forward is a MapRemote action in the interface, with its native fields kept", () => {
    const model = fromBackend(NATIVE_RULES[0] as NativeRule);
    expect(model.actions[0]).toMatchObject({ type: "map_remote", target: "http://127.0.0.1:3000/$1", followRedirects: false, timeoutMs: 5000 });
    expect(model.actions[0]).not.toHaveProperty("subType");
  });

  test("a new MapRemote action is written as a service forward with its defaults", () => {
    const rule: ForwardRule = { id: "r", description: "", enabled: true, match: {}, actions: [{ type: "map_remote", id: "m", target: "http://t" }] };
    expect(toBackend(rule).actions![0]).toEqual({
      type: "forward",
      id: "m",
      enabled: true,
      subType: "service",
      target: "http://t",
      filePath: null,
      mimeType: null,
      content: null,
      headers: null,
      statusCode: null,
      missingStatusCode: null,
      followRedirects: true,
      timeoutMs: 10000,
      protocol: "follow",
    });
  });

  test("a domains list replaces a single domain once the addresses are edited", () => {
    const model = fromBackend(NATIVE_RULES[1] as NativeRule);
    expect(model.match.domain).toEqual({ type: "exact", value: "single.example.com" });
    const edited = { ...model, match: { ...model.match, domain: undefined, domains: [{ type: "exact" as const, value: "other.test" }] } };
    const { domain, domains } = toBackend(edited).match as Record<string, unknown>;
    expect(domain).toBeUndefined();
    expect(domains).toEqual([{ type: "exact", value: "other.test" }]);
  });

  test("one DNS action is kept, first, and an address around blanks makes it custom", () => {
    const actions = normalizeDnsActions([
      { type: "reject", id: "r", status: 403 },
      { type: "dns_resolve", id: "d1", mode: "default", ip: " 10.1.1.1 " },
      { type: "dns_resolve", id: "d2", mode: "custom", ip: "10.2.2.2" },
    ]);
    expect(actions).toEqual([
      { type: "dns_resolve", id: "d1", mode: "custom", ip: "10.1.1.1" },
      { type: "reject", id: "r", status: 403 },
    ]);
  });
});
