// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => [] as string[]);
vi.mock("../../../shell", async () => ({ ...(await import("../../../../tests/unit/fakeShell")), writeClipboardText: async () => {} }));
vi.mock("sonner", () => {
  const record = (text: string) => void toasts.push(text);
  return { toast: Object.assign(record, { success: record, error: record, info: record }), Toaster: () => null };
});
vi.mock("../../bodyViewers/editor/CodeMirrorEditor", () => ({
  default: (props: { code: string }) => <pre data-testid="editor">{props.code}</pre>,
}));

import { stubResizeObserver } from "../../../../tests/unit/resizeObserverStub";
import { native } from "../../../../tests/unit/fakeShell";
import type { RequestInitialData } from "../requestModel";
import { SendRequestContent } from "../SendRequestContent";

type Answer = { resolve(value: unknown): void };

function renderComposer(initialData: RequestInitialData = { method: "POST", url: "http://origin.test/echo", headers: { "X-A": "1" }, body: '{"a":1}' }) {
  return render(
    <Theme>
      <SendRequestContent initialData={initialData} />
    </Theme>,
  );
}

const answer = (body: string) => ({ status: 200, status_text: "OK", headers: { "content-type": "text/plain" }, body, is_binary: false, time: 3, size: body.length });

describe("the composer", () => {
  beforeEach(() => {
    stubResizeObserver();
    native.reset();
    toasts.length = 0;
  });
  afterEach(cleanup);

  it("sends the built request through the default proxy and shows the answer", async () => {
    native.answers.set("send_request", () => answer("pong"));
    renderComposer();
    fireEvent.click(screen.getByTestId("composer-send"));
    await screen.findByTestId("response-summary");
    expect(screen.getByTestId("response-status").textContent).toBe("200 OK");
    expect(native.calls[0]).toEqual({
      cmd: "send_request",
      args: { params: { url: "http://origin.test/echo", method: "POST", headers: { "X-A": "1", "Content-Type": "application/json" }, body: '{"a":1}', body_base64: null, proxy: "http://127.0.0.1:8800", timeout_secs: null } },
    });
  });

  it("shows only the latest answer after a cancel, however late the first arrives", async () => {
    const pending: Answer[] = [];
    native.answers.set("send_request", () => new Promise((resolve) => pending.push({ resolve })));
    renderComposer();
    fireEvent.click(screen.getByTestId("composer-send"));
    fireEvent.click(await screen.findByTestId("composer-cancel"));
    expect(toasts).toContain("请求已取消");
    fireEvent.click(screen.getByTestId("composer-send"));
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]!.resolve(answer("second")));
    await act(async () => pending[0]!.resolve({ ...answer("first"), status: 500, status_text: "Late" }));
    expect(screen.getByTestId("response-status").textContent).toBe("200 OK");
    expect(screen.getByTestId("composer-send")).toBeTruthy();
  });

  it.each([
    ["a native error", () => Promise.reject("connection refused"), "connection refused"],
    ["an empty native error", () => Promise.reject(""), "Request failed"],
  ])("reports %s as a toast", async (_name, reply, text) => {
    native.answers.set("send_request", reply);
    renderComposer();
    fireEvent.click(screen.getByTestId("composer-send"));
    await waitFor(() => expect(toasts).toContain(text));
  });

  it("sends directly with the proxy switched off, and refuses an empty URL", async () => {
    native.answers.set("send_request", () => answer("ok"));
    renderComposer({ method: "GET", url: "", headers: {}, body: "" });
    fireEvent.click(screen.getByTestId("composer-send"));
    expect(toasts).toEqual(["Please enter a URL"]);
    fireEvent.change(screen.getByTestId("composer-url"), { target: { value: "http://origin.test/?a=1&b=x y" } });
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.click(screen.getByTestId("composer-send"));
    await screen.findByTestId("response-summary");
    expect(native.calls[0]!.args).toMatchObject({ params: { url: "http://origin.test/?a=1&b=x+y", proxy: null, body: null } });
  });
});
