import { describe, expect, test } from "vitest";
import { draftKey, loadDraft, saveDraft } from "../model/drafts";
import { fromBackend } from "../model/conversion";
import type { ForwardRule, NativeRule } from "../model/types";
import { NATIVE_RULES } from "./nativeRules";

class MemoryStorage implements Pick<Storage, "getItem" | "setItem" | "removeItem"> {
  items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
}

const withSecrets = (): ForwardRule => {
  const rule = fromBackend(structuredClone(NATIVE_RULES.find((r) => r.id === "slow")) as NativeRule);
  rule.match.headers = { Cookie: { type: "exact", value: "session=abc" }, Accept: { type: "exact", value: "text/html" } };
  rule.actions.push({ type: "modify_request", id: "m", operations: [{ type: "set_request_headers", entries: [{ key: "authorization", value: "Bearer xyz" }, { key: "X-A", value: "1" }] }] });
  rule.actions.push({ type: "forward", id: "f", subType: "content", content: "", headers: { "Proxy-Authorization": "Basic q", "X-B": "2" } });
  return rule;
};

describe("drafts", () => {
  test("a draft holds no password and no secret header value", () => {
    const storage = new MemoryStorage();
    saveDraft(storage as unknown as Storage, withSecrets());
    const text = storage.getItem(draftKey("slow"))!;
    for (const secret of ['"p"', "session=abc", "Bearer xyz", "Basic q"]) expect(text).not.toContain(secret);
    for (const kept of ["text/html", '"X-A"', '"value":"1"', '"X-B":"2"', '"username":"u"']) expect(text).toContain(kept);
  });

  test("restoring takes the secrets back from the saved rule, and names those it cannot", () => {
    const storage = new MemoryStorage();
    const edited = withSecrets();
    edited.description = "edited";
    saveDraft(storage as unknown as Storage, edited);
    const restored = loadDraft(storage as unknown as Storage, withSecrets())!;
    expect(restored.draft).toEqual(edited);
    expect(restored.missingSecrets).toEqual([]);

    const savedWithout = withSecrets();
    savedWithout.actions = savedWithout.actions.filter((a) => a.type !== "select_upstream_proxy");
    const partial = loadDraft(storage as unknown as Storage, savedWithout)!;
    expect(partial.missingSecrets).toEqual(["Upstream Proxy 密码"]);
    expect(JSON.stringify(partial.draft)).not.toContain('"password"');
  });

  test("an unreadable draft is removed", () => {
    const storage = new MemoryStorage();
    storage.setItem(draftKey("slow"), "{not json");
    expect(loadDraft(storage as unknown as Storage, withSecrets())).toBeUndefined();
    expect(storage.getItem(draftKey("slow"))).toBeNull();
  });
});
