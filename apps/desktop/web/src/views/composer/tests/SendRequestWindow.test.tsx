// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async () => ({
  ...(await import("../../../../tests/unit/fakeShell")),
  emitTo: async () => {},
  isLinux: () => false,
  isWindows: () => false,
  writeClipboardText: async () => {},
}));
vi.mock("../../../windows/windowHelpers", () => ({ getIsAlwaysOnTop: async () => false, toggleAlwaysOnTop: async () => {} }));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }), Toaster: () => null }));
vi.mock("../../bodyViewers/editor/CodeMirrorEditor", () => ({ default: (props: { code: string }) => <pre>{props.code}</pre> }));

import { stubResizeObserver } from "../../../../tests/unit/resizeObserverStub";
import { native } from "../../../../tests/unit/fakeShell";
import { initialProxyFields, useProxyStore } from "../../../stores/proxyStore";
import { SendRequestWindow } from "../SendRequestWindow";

describe("the request window", () => {
  beforeEach(() => {
    stubResizeObserver();
    native.reset();
    useProxyStore.setState(initialProxyFields());
  });
  afterEach(cleanup);

  it("sends through the proxy at the port its configuration names", async () => {
    native.answers.set("get_config", () => ({ host: "0.0.0.0", port: 9123, enabled: true }));
    native.answers.set("get_proxy_running", () => true);
    native.answers.set("get_proxy_paused", () => false);
    native.answers.set("send_request", () => ({ status: 200, status_text: "OK", headers: {}, body: "", is_binary: false, time: 1, size: 0 }));
    render(
      <Theme>
        <SendRequestWindow />
      </Theme>,
    );
    fireEvent.change(screen.getByTestId("composer-url"), { target: { value: "http://origin.test/" } });
    await waitFor(() => expect(useProxyStore.getState().proxyPort).toBe(9123));
    fireEvent.click(screen.getByTestId("composer-send"));
    await waitFor(() => expect(native.calls.some((c) => c.cmd === "send_request")).toBe(true));
    const sent = native.calls.find((c) => c.cmd === "send_request")!.args as { params: { proxy: string } };
    expect(sent.params.proxy).toBe("http://127.0.0.1:9123");
  });

  it("keeps a proxy address the user typed when the configuration arrives", async () => {
    let answerConfig: (value: unknown) => void = () => {};
    native.answers.set("get_config", () => new Promise((resolve) => (answerConfig = resolve)));
    native.answers.set("get_proxy_running", () => true);
    native.answers.set("get_proxy_paused", () => false);
    render(
      <Theme>
        <SendRequestWindow />
      </Theme>,
    );
    const field = (await screen.findByTestId("composer-proxy-url")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "http://127.0.0.1:7000" } });
    answerConfig({ host: "127.0.0.1", port: 9123, enabled: true });
    await waitFor(() => expect(useProxyStore.getState().proxyPort).toBe(9123));
    expect((screen.getByTestId("composer-proxy-url") as HTMLInputElement).value).toBe("http://127.0.0.1:7000");
  });
});
