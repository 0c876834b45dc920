// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

vi.mock("../../../shell", async () => await import("../../../../tests/unit/fakeShell"));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn(), warning: vi.fn() }) }));

import "../../rules/tests/jsdomStubs";
import { toast } from "sonner";
import { native } from "../../../../tests/unit/fakeShell";
import { useSessionStore } from "../../../stores/sessionStore";
import { useRequestActionStore } from "../requestActionStore";
import { RetryCustomDialog } from "../RetryCustomDialog";

beforeEach(() => {
  native.reset();
  native.answers.set("send_request", () => ({ status: 200 }));
  useSessionStore.setState({ sessions: [{ id: "s1", url: "http://a.test/x", method: "GET", request: { headers: {}, bodySize: 0 } }] });
  useRequestActionStore.getState().openRetryCustom({ requestId: "s1", proxyUrl: "http://127.0.0.1:9", defaultAttempts: 2, defaultIntervalMs: 0 });
  vi.mocked(toast.success).mockClear();
});
afterEach(cleanup);

const sends = () => native.calls.filter((call) => call.cmd === "send_request").length;

test.each([
  ["3.5", "0", "重试次数必须是 1-100 的整数"],
  ["0", "0", "重试次数必须是 1-100 的整数"],
  ["2", "60001", "重试间隔必须是 0-60000 的整数(ms)"],
  ["2", "-1", "重试间隔必须是 0-60000 的整数(ms)"],
])("attempts %j and interval %j are refused before anything is sent", async (attempts, interval, message) => {
  render(<Theme><RetryCustomDialog /></Theme>);
  await waitFor(() => expect((screen.getByLabelText("重试次数") as HTMLInputElement).value).toBe("2"));
  fireEvent.change(screen.getByLabelText("重试次数"), { target: { value: attempts } });
  fireEvent.change(screen.getByLabelText("重试间隔(ms)"), { target: { value: interval } });
  fireEvent.click(screen.getByTestId("retry-custom-start"));
  expect((await screen.findByTestId("retry-custom-error")).textContent).toBe(message);
  expect(sends()).toBe(0);
});

test("the default count runs, the outcome is reported and the dialog closes", async () => {
  render(<Theme><RetryCustomDialog /></Theme>);
  await waitFor(() => expect((screen.getByLabelText("重试次数") as HTMLInputElement).value).toBe("2"));
  fireEvent.click(screen.getByTestId("retry-custom-start"));
  await waitFor(() => expect(useRequestActionStore.getState().activeDialog).toBeUndefined());
  expect(sends()).toBe(2);
  expect(toast.success).toHaveBeenCalledWith("重试完成：共 2 次，全部成功");
});
