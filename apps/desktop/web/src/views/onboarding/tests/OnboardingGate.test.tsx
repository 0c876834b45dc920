// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../rules/tests/jsdomStubs";

const prefs = vi.hoisted(() => ({ handle: undefined as ReturnType<typeof import("../../../../tests/unit/memoryStore").memoryStore> | undefined }));
vi.mock("../../../shell", async () => ({
  ...(await import("../../../../tests/unit/fakeShell")),
  platform: () => "linux",
  openUrl: async () => {},
  writeClipboardText: async () => {},
}));
vi.mock("../../../stores/preferenceStore", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../stores/preferenceStore")>()),
  getPreferenceStore: async () => prefs.handle!.store,
}));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }) }));

import { native } from "../../../../tests/unit/fakeShell";
import { memoryStore } from "../../../../tests/unit/memoryStore";
import { initialProxyFields, useProxyStore } from "../../../stores/proxyStore";
import { useSessionStore } from "../../../stores/sessionStore";
import { CaptureStep } from "../CaptureStep";
import { OnboardingGate } from "../OnboardingGate";
import { TEST_CAPTURE_URL } from "../onboardingModel";

const certificate = (installed: boolean, trusted: boolean) => () => ({ installed, trusted, fingerprint: "", platform: "linux" });

beforeEach(() => {
  native.reset();
  prefs.handle = memoryStore();
  useProxyStore.setState(initialProxyFields());
  useSessionStore.setState({ sessions: [] });
  native.answers.set("check_root_ca_status", certificate(false, false));
  native.answers.set("get_config", () => ({ host: "0.0.0.0", port: 8800, enabled: true }));
  native.answers.set("get_proxy_running", () => true);
  native.answers.set("get_proxy_paused", () => false);
  native.answers.set("get_available_browsers", () => ({ chrome: false, edge: false, preferred: null }));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const renderGate = (path = "/") =>
  render(
    <Theme>
      <MemoryRouter initialEntries={[path]}>
        <OnboardingGate />
      </MemoryRouter>
    </Theme>,
  );

describe("the onboarding gate", () => {
  it("opens on the main route until completed, and skipping is remembered", async () => {
    renderGate();
    await screen.findByTestId("onboarding-gate");
    fireEvent.click(screen.getByTestId("onboarding-skip"));
    await waitFor(() => expect(screen.queryByTestId("onboarding-gate")).toBeNull());
    expect(prefs.handle!.data.get("onboarding.mainFlowCompleted")).toBe(true);
    expect(prefs.handle!.state.saves).toBe(1);
  });

  it.each([
    ["/", true],
    ["/settings", false],
  ])("with the flag set (%s) or on another route it never shows", async (path, flag) => {
    if (flag) prefs.handle!.data.set("onboarding.mainFlowCompleted", true);
    renderGate(path);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(screen.queryByTestId("onboarding-gate")).toBeNull();
  });

  it("the certificate check turns green once the root is trusted, and only then leads on", async () => {
    renderGate();
    const status = await screen.findByTestId("onboarding-certificate-status");
    await waitFor(() => expect(status.textContent).toBe("根证书尚未安装"));
    expect((screen.getByTestId("onboarding-next") as HTMLButtonElement).disabled).toBe(true);

    native.answers.set("check_root_ca_status", certificate(true, true));
    fireEvent.click(screen.getByTestId("onboarding-recheck"));
    await waitFor(() => expect(status.textContent).toBe("根证书已信任，HTTPS 抓包已就绪"));
    expect(status.dataset.trusted).toBe("true");
    expect(screen.getByTestId("onboarding-install").textContent).toBe("已信任");
    fireEvent.click(screen.getByTestId("onboarding-next"));
    await screen.findByTestId("onboarding-step-2");
  });

  it("a failed installation keeps the native answer in view", async () => {
    native.answers.set("install_root_ca", () => Promise.reject("Failed to install root CA: copy /h/.kestrow/certs/root_ca.crt"));
    renderGate();
    await screen.findByTestId("onboarding-certificate-status");
    fireEvent.click(screen.getByTestId("onboarding-install"));
    await waitFor(() => expect(screen.getByTestId("onboarding-error").textContent).toContain("root_ca.crt"));
    await waitFor(() => expect((screen.getByTestId("onboarding-recheck") as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByTestId("onboarding-error").textContent).toContain("root_ca.crt");
  });
});

describe("the first-capture step", () => {
  it("without Chrome or Edge offers the terminal only, runs the test and counts only matching requests", async () => {
    native.answers.set("run_onboarding_curl", () => ({ success: true, exit_code: 0, stdout: "", stderr: "", error: null }));
    render(
      <Theme>
        <CaptureStep onNext={() => {}} />
      </Theme>,
    );
    await waitFor(() =>
      expect(screen.getByTestId("onboarding-status").textContent).toBe(
        "抓包环境已就绪。未检测到 Chrome / Edge，你仍可以直接使用 Terminal 发起测试请求。",
      ),
    );
    expect(screen.queryByText("Browser")).toBeNull();
    expect(screen.getByTestId("onboarding-command").textContent).toBe(`curl -x http://127.0.0.1:8800 "${TEST_CAPTURE_URL}"`);

    const before = Date.now();
    fireEvent.click(screen.getByTestId("onboarding-run-curl"));
    await waitFor(() => expect(screen.getByTestId("onboarding-status").textContent).toBe("已主动执行测试请求，等待流量中…"));
    expect(native.calls.find((call) => call.cmd === "run_onboarding_curl")!.args).toEqual({
      params: { host: "127.0.0.1", port: 8800, url: TEST_CAPTURE_URL },
    });
    const next = screen.getByTestId("onboarding-next-2") as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    // Sessions of the test come after it started, however long a loaded machine took to start it.
    const started = Date.now();

    act(() =>
      useSessionStore.setState({
        sessions: [
          { id: "old", time: before - 10000, method: "GET", url: TEST_CAPTURE_URL },
          { id: "tunnel", time: started + 5, method: "CONNECT", url: "https://check.kestrow.test/?source=onboarding" },
          { id: "other", time: started + 5, method: "GET", url: "https://check.kestrow.test/api/welcome" },
          { id: "hit", time: started + 10, method: "GET", url: TEST_CAPTURE_URL, status: 200, durationMs: 12 },
        ],
      }),
    );
    await waitFor(() => expect(screen.getByTestId("onboarding-status").textContent).toBe("已捕获 1 条请求，可以继续下一步。"));
    expect(screen.getAllByTestId("onboarding-captured")).toHaveLength(1);
    expect(screen.getByTestId("onboarding-captured").textContent).toContain("12ms");
    expect(next.disabled).toBe(false);
  });

  it("a curl that cannot run says to copy the command", async () => {
    native.answers.set("run_onboarding_curl", () => ({ success: false, exit_code: null, stdout: "", stderr: "", error: "curl: not found" }));
    render(
      <Theme>
        <CaptureStep onNext={() => {}} />
      </Theme>,
    );
    await waitFor(() => expect((screen.getByTestId("onboarding-run-curl") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByTestId("onboarding-run-curl"));
    await waitFor(() =>
      expect(screen.getByTestId("onboarding-capture-error").textContent).toBe("当前系统无法直接执行 curl，请复制命令后在终端中运行。"),
    );
  });
});
