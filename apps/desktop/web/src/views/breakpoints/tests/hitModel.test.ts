import { beforeEach, describe, expect, it } from "vitest";
import {
  decodeBase64ToBytes,
  inferBodyKind,
  isBinaryContentType,
  isTextualContentType,
  looksLikeBinaryBytes,
  normalizeContentType,
  type BodyKindInput,
} from "../bodyKind";
import { useBreakpointStore } from "../breakpointStore";
import { buildBreakpointDecision, buildBreakpointPatch, type HitEdits } from "../decision";
import {
  buildBreakpointSessionMap,
  getStageUiMeta,
  headersToText,
  methodChoices,
  resolveRequestSummary,
  textToHeaders,
  toBreakpointPendingView,
} from "../hitModel";
import { parseInitialSession } from "../initialSession";
import { hit, responseSnapshot } from "./hits";

const ids = () => useBreakpointStore.getState().pending.map((h) => h.hit_id);

beforeEach(() => useBreakpointStore.getState().clear());

describe("the store of waiting hits", () => {
  it("lists by priority, then oldest first, and keeps the first arrival selected", () => {
    const store = useBreakpointStore.getState();
    store.addHit(hit({ hit_id: "late", timestamp_ms: 200 }));
    store.addHit(hit({ hit_id: "early", timestamp_ms: 100 }));
    store.addHit(hit({ hit_id: "urgent", priority: 5, timestamp_ms: 300 }));
    expect(ids()).toEqual(["urgent", "early", "late"]);
    expect(useBreakpointStore.getState().selectedHitId).toBe("late");
  });

  it("lists hits loaded by upsert in the same order as arrivals, and replaces a known hit in place", () => {
    const store = useBreakpointStore.getState();
    for (const h of [hit({ hit_id: "urgent", priority: 5, timestamp_ms: 300 }), hit({ hit_id: "late", timestamp_ms: 200 }), hit({ hit_id: "early", timestamp_ms: 100 })])
      store.upsertHit(h);
    expect(ids()).toEqual(["urgent", "early", "late"]);
    store.selectHit("early");
    store.upsertHit(hit({ hit_id: "late", timestamp_ms: 200, rule_name: "renamed" }));
    expect(ids()).toEqual(["urgent", "early", "late"]);
    expect(useBreakpointStore.getState().pending[2]!.rule_name).toBe("renamed");
    expect(useBreakpointStore.getState().selectedHitId).toBe("early");
  });

  it.each([
    { removed: "b", selected: "b", expected: "a" },
    { removed: "a", selected: "b", expected: "b" },
  ])("removing $removed while $selected is selected selects $expected", ({ removed, selected, expected }) => {
    const store = useBreakpointStore.getState();
    store.addHit(hit({ hit_id: "a", timestamp_ms: 1 }));
    store.addHit(hit({ hit_id: "b", timestamp_ms: 2 }));
    store.addHit(hit({ hit_id: "c", timestamp_ms: 3 }));
    store.selectHit(selected);
    store.removeHit(removed);
    expect(useBreakpointStore.getState().selectedHitId).toBe(expected);
  });

  it("selects nothing once the last hit is gone", () => {
    const store = useBreakpointStore.getState();
    store.addHit(hit());
    store.removeHit("h1");
    expect(useBreakpointStore.getState()).toMatchObject({ pending: [], selectedHitId: undefined });
  });
});

describe("derived views of a hit", () => {
  it.each([
    { name: "half way", timeout_sec: 10, now: 6_000, remainingMs: 5_000, remainingSec: 5, progress: 0.5 },
    { name: "rounds up", timeout_sec: 10, now: 1_001 + 500, remainingMs: 9_499, remainingSec: 10, progress: 0.9499 },
    { name: "expired", timeout_sec: 10, now: 60_000, remainingMs: 0, remainingSec: 0, progress: 0 },
    { name: "no time-out", timeout_sec: 0, now: 1_000, remainingMs: 1, remainingSec: 1, progress: 1 },
    { name: "no time-out, a moment later", timeout_sec: 0, now: 1_050, remainingMs: 0, remainingSec: 0, progress: 0 },
    { name: "clock behind the stamp", timeout_sec: 2, now: 0, remainingMs: 2_000, remainingSec: 2, progress: 1 },
  ])("countdown: $name", ({ timeout_sec, now, remainingMs, remainingSec, progress }) => {
    const view = toBreakpointPendingView(hit({ timeout_sec, timestamp_ms: 1_000 }), now);
    expect(view.remainingMs).toBe(remainingMs);
    expect(view.remainingSec).toBe(remainingSec);
    expect(view.progress).toBeCloseTo(progress, 4);
    expect(view.stageLabel).toBe("请求断点等待决策中");
  });

  it("labels the stages", () => {
    expect(getStageUiMeta("request")).toEqual({ title: "请求断点", subtitle: "请求发送前暂停", accent: "cyan" });
    expect(getStageUiMeta("response")).toEqual({ title: "响应断点", subtitle: "响应回传前暂停", accent: "orange" });
    expect(toBreakpointPendingView(hit({ stage: "response" }), 0).stageLabel).toBe("响应断点等待决策中");
  });

  it("maps trimmed session ids to their last hit and summarises the request", () => {
    const map = buildBreakpointSessionMap([hit({ hit_id: "a", session_id: " s1 " }), hit({ hit_id: "b", session_id: null }), hit({ hit_id: "c", session_id: "s1" })]);
    expect([...map.entries()].map(([id, h]) => [id, h.hit_id])).toEqual([["s1", "c"]]);
    expect(resolveRequestSummary(hit({ request: { ...hit().request!, method: " patch ", url: " http://x/ " } }))).toEqual({ method: "PATCH", url: "http://x/" });
    expect(resolveRequestSummary(hit({ request: null }))).toEqual({ method: undefined, url: undefined });
  });

  it("offers the common methods and a typed one at the end", () => {
    expect(methodChoices("")).toEqual(["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"]);
    expect(methodChoices(" purge ").at(-1)).toBe("PURGE");
    expect(methodChoices("post")).toHaveLength(7);
  });
});

describe("header text", () => {
  it("writes one line per named header", () => {
    expect(headersToText([{ name: "A", value: "1" }, { name: " ", value: "x" }, { name: "B", value: "" }])).toBe("A: 1\nB: ");
    expect(headersToText({ A: "1", B: null })).toBe("A: 1\nB: ");
    expect(headersToText(undefined)).toBe("");
  });

  it.each([
    { text: "A: 1\r\n  B :  two:three  \n\n", headers: [{ name: "A", value: "1" }, { name: "B", value: "two:three" }] },
    { text: ": starts with a colon\nno colon here\nC: 3", headers: [{ name: "C", value: "3" }] },
    { text: "", headers: undefined },
    { text: "   \n: x\nnothing", headers: undefined },
  ])("reads $text", ({ text, headers }) => {
    expect(textToHeaders(text)).toEqual(headers);
  });
});

describe("body kinds", () => {
  const withControls = (count: number) => {
    const bytes = new Uint8Array(2000).fill(0x61);
    for (let i = 0; i < count; i++) bytes[i * 2] = 0x01;
    return bytes;
  };

  it.each([
    { name: "400 control bytes in the first 1024", bytes: withControls(400), binary: true },
    { name: "300 control bytes in the first 1024", bytes: withControls(300), binary: false },
    { name: "one zero byte", bytes: Uint8Array.from([0x61, 0x00, 0x62]), binary: true },
    { name: "a zero byte past the first 1024", bytes: Uint8Array.from({ length: 2000 }, (_, i) => (i === 1500 ? 0 : 0x61)), binary: false },
    { name: "no bytes", bytes: new Uint8Array(0), binary: false },
  ])("sniffs $name", ({ bytes, binary }) => {
    expect(looksLikeBinaryBytes(bytes)).toBe(binary);
  });

  it("classifies content types", () => {
    const vendorJson = normalizeContentType("Application/Vnd.Api+JSON; charset=utf-8");
    expect(vendorJson).toBe("application/vnd.api+json");
    expect(isTextualContentType(vendorJson)).toBe(true);
    expect(isBinaryContentType(vendorJson)).toBe(false);
    expect(isBinaryContentType("image/png")).toBe(true);
    expect(isBinaryContentType("application/x-custom")).toBe(false);
    expect(normalizeContentType(" ; charset=utf-8")).toBeUndefined();
  });

  it("decodes base64 and refuses what is not", () => {
    expect(decodeBase64ToBytes("aGk=")).toEqual(Uint8Array.from([0x68, 0x69]));
    expect(decodeBase64ToBytes("not base64!")).toBeUndefined();
    expect(decodeBase64ToBytes("")).toBeUndefined();
    expect(decodeBase64ToBytes(null)).toBeUndefined();
  });

  const text = new TextEncoder().encode("plain words");
  it.each<{ name: string; input: BodyKindInput; kind: string }>([
    { name: "an explicit kind wins", input: { explicitKind: "text", contentType: "image/png", bytes: Uint8Array.from([0]) }, kind: "text" },
    { name: "no bytes at all", input: { explicitKind: "unknown", bytes: new Uint8Array(0) }, kind: "empty" },
    { name: "bytes of an image type", input: { explicitKind: "unknown", contentType: "image/png", bytes: text }, kind: "binary" },
    { name: "text bytes of an unlisted application type", input: { explicitKind: "unknown", contentType: "application/x-custom", bytes: text }, kind: "text" },
    { name: "an empty fallback text", input: { explicitKind: "unknown", fallbackText: "" }, kind: "empty" },
    { name: "a binary type without bytes", input: { explicitKind: "unknown", contentType: "application/pdf" }, kind: "binary" },
    { name: "a textual type without text", input: { explicitKind: "unknown", contentType: "application/json" }, kind: "text" },
    { name: "nothing known", input: { explicitKind: "unknown" }, kind: "unknown" },
  ])("infers $name", ({ input, kind }) => {
    expect(inferBodyKind(input)).toBe(kind);
  });
});

describe("decisions", () => {
  const edits = (overrides: Partial<HitEdits> = {}): HitEdits => ({
    method: "PUT",
    url: "http://origin.test/edited",
    status: "",
    statusMessage: "",
    headers: "X-Edited: yes",
    body: "new body",
    bodyKind: "text",
    ...overrides,
  });

  it.each([
    {
      name: "a request with every field",
      stage: "request" as const,
      edits: edits(),
      patch: { method: "PUT", url: "http://origin.test/edited", headers: [{ name: "X-Edited", value: "yes" }], body: "new body" },
    },
    { name: "emptied headers, body, method and URL", stage: "request" as const, edits: edits({ method: "", url: "", headers: "", body: "" }), patch: {} },
    { name: "a binary body is never sent back", stage: "request" as const, edits: edits({ headers: "", bodyKind: "binary" }), patch: { method: "PUT", url: "http://origin.test/edited" } },
    { name: "a response", stage: "response" as const, edits: edits({ status: " 418 ", statusMessage: "Teapot", headers: "" }), patch: { status_code: 418, status_message: "Teapot", body: "new body" } },
    { name: "a status that is not a number", stage: "response" as const, edits: edits({ status: "abc", headers: "", body: "" }), patch: {} },
    { name: "a status of zero", stage: "response" as const, edits: edits({ status: "0", headers: "", body: "" }), patch: {} },
  ])("patches $name", ({ stage, edits: given, patch }) => {
    expect(buildBreakpointPatch(stage, given)).toEqual(patch);
  });

  it("sends no patch for continue and abort", () => {
    expect(buildBreakpointDecision(hit(), "abort", edits())).toEqual({ hit_id: "h1", action: "abort", patch: null });
    expect(buildBreakpointDecision(hit({ stage: "response", response: responseSnapshot() }), "continue", edits())).toEqual({ hit_id: "h1", action: "continue", patch: null });
  });
});

describe("the opener's session", () => {
  it.each([
    { payload: '{"sessionId":" s7 "}', id: "s7" },
    { payload: "s8", id: "s8" },
    { payload: { sessionId: "s9" }, id: "s9" },
    { payload: '{"sessionId":null}', id: undefined },
    { payload: "  ", id: undefined },
    { payload: undefined, id: undefined },
  ])("reads $payload", ({ payload, id }) => {
    expect(parseInitialSession(payload)).toBe(id);
  });
});
