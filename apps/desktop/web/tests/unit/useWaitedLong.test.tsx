// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ROW_ANIMATION_DELAY_MS, useWaitedLong } from "../../src/views/sessions/useWaitedLong";

describe("useWaitedLong", () => {
  afterEach(() => vi.useRealTimers());

  it("turns each busy row on at its own moment, with one timer for all, and never a row that went or stopped first", () => {
    vi.useFakeTimers();
    const first = renderHook(({ busy }) => useWaitedLong(busy), { initialProps: { busy: true } });
    act(() => vi.advanceTimersByTime(100));
    const second = renderHook(({ busy }) => useWaitedLong(busy), { initialProps: { busy: true } });
    const gone = renderHook(({ busy }) => useWaitedLong(busy), { initialProps: { busy: true } });
    const stopped = renderHook(({ busy }) => useWaitedLong(busy), { initialProps: { busy: true } });
    expect(vi.getTimerCount()).toBe(1);
    gone.unmount();
    stopped.rerender({ busy: false });

    act(() => vi.advanceTimersByTime(ROW_ANIMATION_DELAY_MS - 100));
    expect(first.result.current).toBe(true);
    expect(second.result.current).toBe(false);
    act(() => vi.advanceTimersByTime(100));
    expect(second.result.current).toBe(true);
    expect(stopped.result.current).toBe(false);
    stopped.rerender({ busy: true });
    act(() => vi.advanceTimersByTime(ROW_ANIMATION_DELAY_MS));
    expect(stopped.result.current).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});
