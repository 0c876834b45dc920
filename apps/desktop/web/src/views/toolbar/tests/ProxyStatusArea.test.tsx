// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

const toasts = vi.hoisted(() => [] as { kind: string; text: string }[]);
vi.mock("../../../shell", async () => await import("../../../../tests/unit/fakeShell"));
vi.mock("sonner", () => {
  const toast = (text: string) => toasts.push({ kind: "plain", text });
  for (const kind of ["success", "error", "info", "warning"]) {
    (toast as unknown as Record<string, unknown>)[kind] = (text: string) => toasts.push({ kind, text });
  }
  return { toast };
});

import { native } from "../../../../tests/unit/fakeShell";
import { initialProxyFields, useProxyStore } from "../../../stores/proxyStore";
import { ProxyStatusArea } from "../ProxyStatusArea";
import { toggleProxy } from "../proxySwitch";

const REASON =
  "Kestrow could not start its core: The session database /home/u/.kestrow/db/kestrow.db cannot be read " +
  "(Failed to initialize database pool: file is not a database): no session is recorded and the proxy cannot start.";

beforeEach(() => {
  native.reset();
  toasts.length = 0;
  useProxyStore.setState(initialProxyFields());
  native.answers.set("get_network_info", () => ({ lan_ipv4: "192.168.1.5" }));
});
afterEach(cleanup);

const show = (connected = true) =>
  render(
    <Theme>
      <ProxyStatusArea connected={connected} />
    </Theme>,
  );

test("a stopped proxy offers its switch and shows its address", async () => {
  show();
  expect(screen.getByTestId("proxy-toggle")).toBeTruthy();
  await waitFor(() => expect(screen.getByTestId("proxy-address").textContent).toBe("192.168.1.5:8800"));
  expect(screen.getByTestId("proxy-state").textContent).toBe("已停止");
});

test("without its core there is no switch and no address: the proxy is unavailable, and why", async () => {
  useProxyStore.setState({ coreFailure: REASON });
  show();
  expect(screen.queryByTestId("proxy-toggle")).toBeNull();
  expect(screen.queryByTestId("proxy-address")).toBeNull();
  const state = screen.getByTestId("proxy-state");
  expect(state.textContent).toBe("代理不可用");
  expect(state.dataset.unavailable).toBe("true");
  expect(native.calls.map((call) => call.cmd)).not.toContain("get_network_info");

  // The switch's shortcut starts nothing either: it gives the reason.
  await toggleProxy();
  expect(native.calls.map((call) => call.cmd)).not.toContain("start_proxy");
  expect(toasts).toEqual([{ kind: "error", text: REASON }]);
});

test("a window that cannot reach Kestrow says so, whatever it last heard", () => {
  useProxyStore.setState({ coreFailure: REASON });
  native.answers.set("get_network_info", () => ({ lan_ipv4: null }));
  show(false);
  expect(screen.getByTestId("proxy-state").textContent).toBe("未连接 Kestrow");
});
