// Hits as the native side sends them, for the breakpoint window's tests.
import type { BreakpointHitEvent, BreakpointRequestSnapshot, BreakpointResponseSnapshot } from "../../../bindings";

export function requestSnapshot(overrides: Partial<BreakpointRequestSnapshot> = {}): BreakpointRequestSnapshot {
  return {
    method: "POST",
    url: "http://origin.test/items",
    headers: [
      { name: "Host", value: "origin.test" },
      { name: "Content-Type", value: "application/json" },
    ],
    body_kind: "text",
    body_size: 11,
    content_type: "application/json",
    body_text: '{"a":1}',
    body_base64: null,
    body: null,
    ...overrides,
  };
}

export function responseSnapshot(overrides: Partial<BreakpointResponseSnapshot> = {}): BreakpointResponseSnapshot {
  return {
    status_code: 200,
    status_message: "OK",
    headers: [{ name: "Content-Type", value: "text/plain" }],
    body_kind: "text",
    body_size: 5,
    content_type: "text/plain",
    body_text: "hello",
    body_base64: null,
    body: null,
    ...overrides,
  };
}

export function hit(overrides: Partial<BreakpointHitEvent> = {}): BreakpointHitEvent {
  return {
    hit_id: "h1",
    session_id: "s1",
    rule_id: "rule-1",
    rule_name: "Pause items",
    action_id: null,
    stage: "request",
    priority: 0,
    timeout_sec: 30,
    request: requestSnapshot(),
    response: null,
    redirect_context: null,
    timestamp_ms: 1_000,
    ...overrides,
  };
}
