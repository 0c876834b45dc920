// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { Theme } from "@radix-ui/themes";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({ answers: new Map<string, (args: Record<string, unknown>) => unknown>() }));
vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    const answer = native.answers.get(cmd);
    if (!answer) throw `unexpected command ${cmd}`;
    return answer(args);
  },
  emit: async () => {},
  listen: () => () => {},
}));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }) }));

import type { SessionItem } from "../../src/stores/sessions/items";
import { DetailPanelView } from "../../src/views/sessionDetail/DetailPanel";
import { useDetailTabs } from "../../src/views/sessionDetail/detailTabs";
import { errorViewText } from "../../src/views/sessionDetail/ErrorView";
import { getClientScope, inferMobileDocTargets } from "../../src/views/sessionDetail/decryptGuide";
import { buildClipboardHeaderText, formatSetCookie, parseQueryParams, parseRequestCookies, parseSetCookies, sortHeaderEntries, toHumpCase } from "../../src/views/sessionDetail/headers";
import { formatDuration, timingBars, toPerformance } from "../../src/views/sessionDetail/timing";
import { detectDeviceType } from "../../src/views/mainWindow/deviceType";

beforeEach(() => {
  native.answers.clear();
  localStorage.clear();
  useDetailTabs.setState({ request: "headers", response: "headers" });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

describe("header helpers", () => {
  it("lists priority names first, Set-Cookie values in their order, then the rest by name", () => {
    const entries = sortHeaderEntries({ headers: { Vary: "Accept", "Content-Type": "text/html" }, setCookies: ["b=2", "a=1"], context: "response" });
    expect(entries).toEqual([["Content-Type", "text/html"], ["Set-Cookie", "b=2"], ["Set-Cookie", "a=1"], ["Vary", "Accept"]]);
    expect(buildClipboardHeaderText({ headers: { b: "2", a: "1" } })).toBe("a: 1\nb: 2");
  });

  it.each([["x-request-id", "X-Request-Id"], [":authority", ":authority"], ["CONTENT-TYPE", "Content-Type"]])("shows %s as %s", (name, shown) => {
    expect(toHumpCase(name)).toBe(shown);
  });

  it("parses Set-Cookie values and writes them back without a zero Max-Age", () => {
    const [cookie] = parseSetCookies("a=b=c; Max-Age=0; Secure");
    expect(cookie).toMatchObject({ name: "a", value: "b=c", maxAge: 0, secure: true });
    expect(formatSetCookie(cookie!)).toBe("a=b=c; Secure");
    expect(parseSetCookies(["s=1; Path=/; HttpOnly; SameSite=Lax"])[0]).toMatchObject({ path: "/", httpOnly: true, sameSite: "Lax" });
  });

  it("reads request cookies from the Cookie header and the last value of a repeated query name", () => {
    expect(parseRequestCookies({ cookie: "a=1; b=two" })).toEqual([{ name: "a", value: "1" }, { name: "b", value: "two" }]);
    expect(parseQueryParams("http://x.test/p?a=1&a=2&b=%20c")).toEqual({ a: "2", b: " c" });
    expect(parseQueryParams("not a url")).toBeUndefined();
  });
});

describe("timing", () => {
  it("derives waiting from the first byte and places each bar after the ones above it", () => {
    const performance = toPerformance({ dns_ms: 1, tcp_ms: 2, tls_ms: 3, ttfb_ms: 10, download_ms: 4, total_ms: 14 });
    expect(performance.waiting).toBe(4);
    const bars = timingBars(performance);
    expect(bars.map((bar) => bar.value)).toEqual([1, 2, 3, 4, 4]);
    expect(bars.reduce((sum, bar) => sum + bar.value, 0)).toBe(performance.total);
    expect(bars[3]!.offsetPercent).toBeCloseTo(6 / 14 * 100);
    expect(timingBars(toPerformance({})).every((bar) => bar.widthPercent === 0 && bar.offsetPercent === 0)).toBe(true);
  });

  it.each([
    ["a first byte counted after the connection", { dns_ms: 5, tcp_ms: 10, tls_ms: 20, ttfb_ms: 40, download_ms: 25, total_ms: 100 }, 40],
    ["time before sending with a reused connection", { ttfb_ms: 87, download_ms: 1, total_ms: 100 }, 99],
    ["no total", { dns_ms: 1, ttfb_ms: 5 }, 4],
  ])("the bars add up to the total: %s", (_name, timing, waiting) => {
    const performance = toPerformance(timing);
    expect(performance.waiting).toBe(waiting);
    const sum = timingBars(performance).reduce((total, bar) => total + bar.value, 0);
    expect(sum).toBe(performance.total || sum);
  });

  it.each([[0, "0 μs"], [0.25, "250 μs"], [12.345, "12.35 ms"], [1500, "1.50 s"]])("writes %d ms as %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("decryption guide and errors", () => {
  it("tells a local client from a LAN device and which mobile guides to offer", () => {
    expect(getClientScope({ id: "1", clientIp: "127.0.0.1" })).toBe("local");
    expect(getClientScope({ id: "1", clientIp: "192.168.1.5" })).toBe("lan");
    expect(getClientScope({ id: "1", clientIp: "127.0.0.1", response: { headers: {}, ssl: { encrypted: true, reason: null, domain: null, clientIp: null, clientScope: "lan" } } })).toBe("lan");
    const withAgent = (agent: string): SessionItem => ({ id: "1", request: { headers: { "User-Agent": agent } } });
    expect(inferMobileDocTargets(withAgent("Mozilla/5.0 (Linux; Android 14; Pixel 8)"))).toEqual(["android"]);
    expect(inferMobileDocTargets(withAgent("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)"))).toEqual(["ios"]);
    expect(inferMobileDocTargets(withAgent("curl/8.0"))).toEqual(["ios", "android"]);
    expect(detectDeviceType("Mozilla/5.0 (Windows NT 6.1; Win64)")).toEqual({ type: "Windows", name: "Windows", version: "7" });
  });

  it.each<[string | null, "request" | "response", string]>([
    ["BP_ABORT_REQUEST|", "request", "断点手动中止"],
    ["BP_ABORT_RESPONSE| changed my mind ", "response", "changed my mind"],
    ["connection refused", "request", "connection refused"],
    [null, "request", "请求发生错误"],
    ["", "response", "无法解析主机名。请仔细检查域名或更改 DNS 设置，这可能会修复问题。"],
  ])("error text %j in the %s pane", (errmsg, side, text) => {
    expect(errorViewText(errmsg, side)).toBe(text);
  });
});

const EXCHANGE: SessionItem = {
  id: "s1",
  method: "GET",
  url: "https://shop.test/cart?item=7",
  clientIp: "127.0.0.1",
  processName: "curl",
  processId: 42,
  matched_rules: [{ rule_id: "r1", rule_name: "Mock cart", matched_conditions: [], action_type: "modify_response" }],
  tls: {
    sni: "shop.test",
    alpn: "h2",
    handshake_duration_ms: 5,
    handshake_started_at_ms: null,
    handshake_completed_at_ms: null,
    handshake_without_mitm_duration_ms: 0,
    client: { version: "TLSv1_3", cipher: "TLS13_AES_128_GCM_SHA256", alpn: "h2", peer_certificates: [] },
    server: null,
  },
  timing: { dns_ms: 1, tcp_ms: 2, tls_ms: 3, ttfb_ms: 10, download_ms: 4, total_ms: 14 },
  request: { method: "GET", url: "https://shop.test/cart?item=7", headers: { Host: "shop.test", Cookie: "sid=abc" }, body: "" },
  response: { statusCode: 200, headers: { "Content-Type": "text/plain" }, setCookies: ["seen=1; Path=/"], body: "hello" },
};

const renderView = (item: SessionItem | undefined) => render(<Theme><DetailPanelView selectedRequest={item} /></Theme>);

describe("DetailPanelView", () => {
  it("shows only the empty message without a session", () => {
    renderView(undefined);
    expect(screen.getByTestId("detail-panel").textContent).toBe("选择一个请求以查看详情");
  });

  it("shows the exchange's headers, query, cookies, TLS and timing, and remembers the chosen tab", () => {
    renderView(EXCHANGE);
    const request = screen.getByTestId("detail-request");
    const response = screen.getByTestId("detail-response");
    expect(within(request).getByText("sid=abc")).toBeTruthy();
    expect(within(response).getByText("seen=1; Path=/")).toBeTruthy();
    expect(screen.getByTestId("overview-process").textContent).toContain("curl (42)");
    expect(screen.getByTestId("overview-rule").textContent).toBe("Mock cart · 修改响应");

    fireEvent.click(screen.getByTestId("detail-request-tab-query"));
    expect(within(request).getByText("Item")).toBeTruthy();
    fireEvent.click(screen.getByTestId("detail-request-tab-cookies"));
    expect(within(screen.getByTestId("cookie-viewer-request")).getByText("abc")).toBeTruthy();
    fireEvent.click(screen.getByTestId("detail-response-tab-tls"));
    expect(within(screen.getByTestId("tls-client")).getByText("TLS13_AES_128_GCM_SHA256")).toBeTruthy();
    fireEvent.click(screen.getByTestId("detail-response-tab-timing"));
    expect(screen.getByTestId("timing-waiting").getAttribute("data-ms")).toBe("4");
    expect(screen.getByTestId("timing-total").textContent).toContain("14.00 ms");
    fireEvent.click(screen.getByTestId("detail-response-tab-raw"));
    expect(screen.getByTestId("raw-response").textContent).toContain("hello");

    expect(JSON.parse(localStorage.getItem("kestrow:detail-tabs")!).state).toEqual({ request: "cookies", response: "raw" });
  });

  it("a failed session shows its error in both panes and no tabs", () => {
    renderView({ ...EXCHANGE, isError: true, errmsg: "connection refused" });
    expect(screen.getByTestId("detail-error-request").textContent).toBe("connection refused");
    expect(screen.getByTestId("detail-error-response").textContent).toBe("connection refused");
    expect(screen.queryByRole("tab")).toBeNull();
  });

  it("a tunnel that was not inspected shows why and offers to switch decryption on", async () => {
    native.answers.set("get_config", () => ({ enable_mitm: false, port: 9090 }));
    native.answers.set("check_root_ca_status", () => ({ installed: false, trusted: false, fingerprint: "", platform: "linux" }));
    renderView({
      id: "t1",
      method: "CONNECT",
      url: "shop.test:443",
      clientIp: "127.0.0.1",
      response: { headers: {}, ssl: { encrypted: true, reason: "root_ca_not_trusted", domain: "shop.test", clientIp: "127.0.0.1", clientScope: "local" } },
    });
    expect(screen.getByTestId("decrypt-guide-reason").textContent).toBe("Kestrow 根证书尚未被系统或设备信任。");
    expect((await screen.findByTestId("decrypt-guide-status")).textContent).toBe("当前状态：MITM 未开启，根证书未信任。");
    expect(screen.getByTestId("decrypt-guide-fix").textContent).toBe("开启 HTTPS 解密");
  });

  it("switching decryption on shows the state after each step, also when the certificate install fails", async () => {
    let mitm = false;
    native.answers.set("get_config", () => ({ enable_mitm: mitm, port: 9090 }));
    native.answers.set("update_config", (args) => {
      mitm = (args.config as { enable_mitm: boolean }).enable_mitm;
      return null;
    });
    native.answers.set("check_root_ca_status", () => ({ installed: true, trusted: false, fingerprint: "", platform: "linux" }));
    native.answers.set("install_root_ca", () => {
      throw "run update-ca-certificates as root";
    });
    renderView({
      id: "t3",
      method: "CONNECT",
      url: "shop.test:443",
      clientIp: "127.0.0.1",
      response: { headers: {}, ssl: { encrypted: true, reason: "domain_not_enabled", domain: "shop.test", clientIp: "127.0.0.1", clientScope: "local" } },
    });
    expect((await screen.findByTestId("decrypt-guide-status")).textContent).toBe("当前状态：MITM 未开启，根证书未信任。");
    fireEvent.click(screen.getByTestId("decrypt-guide-fix"));
    await vi.waitFor(() => expect(screen.getByTestId("decrypt-guide-fix").textContent).toBe("开启 HTTPS 解密"));
    expect(mitm).toBe(true);
    expect(screen.getByTestId("decrypt-guide-status").textContent).toBe("当前状态：MITM 已开启，根证书未信任。");
  });

  it("a trusted root whose install is refused leaves the guide ready once interception is on", async () => {
    native.answers.set("get_config", () => ({ enable_mitm: false, port: 9090 }));
    native.answers.set("update_config", () => null);
    native.answers.set("check_root_ca_status", () => ({ installed: true, trusted: true, fingerprint: "", platform: "linux" }));
    native.answers.set("install_root_ca", () => {
      throw "run update-ca-certificates as root";
    });
    renderView({
      id: "t4",
      method: "CONNECT",
      url: "shop.test:443",
      clientIp: "127.0.0.1",
      response: { headers: {}, ssl: { encrypted: true, reason: "domain_not_enabled", domain: "shop.test", clientIp: "127.0.0.1", clientScope: "local" } },
    });
    expect((await screen.findByTestId("decrypt-guide-status")).textContent).toBe("当前状态：MITM 未开启，根证书已信任。");
    fireEvent.click(screen.getByTestId("decrypt-guide-fix"));
    await vi.waitFor(() => expect(screen.getByTestId("decrypt-guide-fix").textContent).toBe("已可解密，等待重新请求"));
    expect(screen.queryByTestId("decrypt-guide-status")).toBeNull();
  });

  it("a LAN device's guide button opens the certificate guide dialog", async () => {
    native.answers.set("get_config", () => ({ enable_mitm: true, port: 9090, host: "0.0.0.0" }));
    native.answers.set("show_mobile_config", (args) => ({
      success: true,
      message: "移动端配置已生成",
      error: null,
      copyable: false,
      metadata: {
        kind: "mobile",
        deviceType: (args.params as { type: string }).type,
        proxyHost: "192.168.1.20",
        proxyPort: 9090,
        proxyAddress: "192.168.1.20:9090",
        certUrl: "http://192.168.1.20:9090/ssl",
      },
    }));
    renderView({
      id: "t5",
      method: "CONNECT",
      url: "shop.test:443",
      clientIp: "192.168.1.5",
      request: { method: "CONNECT", url: "shop.test:443", headers: { "User-Agent": "Mozilla/5.0 (Linux; Android 14; Pixel 8)" } },
      response: { headers: {}, ssl: { encrypted: true, reason: "root_ca_not_trusted", domain: "shop.test", clientIp: "192.168.1.5", clientScope: "lan" } },
    });
    fireEvent.click(screen.getByRole("button", { name: "打开 Android 安装说明" }));
    const dialog = await screen.findByTestId("connect-doc-dialog");
    expect(within(dialog).getByText("Android 证书信任说明")).toBeTruthy();
    expect(dialog.textContent).toContain("http://192.168.1.20:9090/ssl");
  });

  it("a failed precondition check leaves the guide with its reason and the fix button, not a spinner", async () => {
    native.answers.set("get_config", () => {
      throw "config unreadable";
    });
    native.answers.set("check_root_ca_status", () => {
      throw "no store";
    });
    renderView({ id: "t2", method: "CONNECT", clientIp: "127.0.0.1", response: { headers: {}, ssl: { encrypted: true, reason: null, domain: null, clientIp: null, clientScope: null } } });
    await vi.waitFor(() => expect(screen.queryByText("正在检查 MITM 开关和根证书信任状态...")).toBeNull());
    expect(screen.getByTestId("decrypt-guide-reason").textContent).toBe("当前请求仍处于加密态，尚未生成可查看的明文 HTTP 会话。");
    expect(screen.getByTestId("decrypt-guide-fix")).toBeTruthy();
  });
});
