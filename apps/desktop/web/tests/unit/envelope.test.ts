import { describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../src/shell", () => ({ invoke }));

import { commandNames, commands } from "../../src/bindings/commands";

describe("command envelope", () => {
  it("wraps a result as ok and sends camel-case keys under the snake-case command", async () => {
    invoke.mockResolvedValueOnce("C:/out/a.body");
    await expect(commands.exportSessionBodyToDirectory("s1", "Response", "/tmp")).resolves.toEqual({
      status: "ok",
      data: "C:/out/a.body",
    });
    expect(invoke).toHaveBeenLastCalledWith("export_session_body_to_directory", {
      sessionId: "s1",
      bodyType: "Response",
      targetDir: "/tmp",
    });
  });

  it("wraps a native error text, even an empty one", async () => {
    invoke.mockRejectedValueOnce("");
    await expect(commands.stopProxy()).resolves.toEqual({ status: "error", error: "" });
  });

  it("lets a bridge failure propagate", async () => {
    invoke.mockRejectedValueOnce(new Error("lost"));
    await expect(commands.getConfig()).rejects.toThrow("lost");
  });

  it("has one binding per native command, named in lower camel case", () => {
    const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
    expect(commandNames.length).toBeGreaterThanOrEqual(90);
    expect(Object.keys(commands).sort()).toEqual(commandNames.map(camel).sort());
  });

  it("sends a left-out optional argument as null", async () => {
    invoke.mockResolvedValueOnce(8800);
    await expect(commands.startProxy()).resolves.toEqual({ status: "ok", data: 8800 });
    expect(invoke).toHaveBeenLastCalledWith("start_proxy", { config: null });
  });

  it("sends an empty object for commands without arguments", async () => {
    invoke.mockResolvedValueOnce(null);
    await commands.clearSessions();
    expect(invoke).toHaveBeenLastCalledWith("clear_sessions", {});
  });
});

import { getNetworkInfo } from "../../src/bindings/networkInfo";

describe("getNetworkInfo", () => {
  it("maps the native record and says localhost without a LAN address", async () => {
    invoke.mockResolvedValueOnce({
      hostname: "box",
      lan_ipv4: null,
      lan_ipv6: null,
      interfaces: [{ name: "lo", ip: "::1", ip_type: "IPv6", is_loopback: true, is_link_local: false }],
    });
    await expect(getNetworkInfo()).resolves.toEqual({
      hostname: "box",
      lanIp: "localhost",
      wanIp: null,
      interfaces: [{ name: "lo", ip: "::1", type: "IPv6", internal: true }],
    });
  });

  it("falls back to localhost on an error", async () => {
    invoke.mockRejectedValueOnce("Failed");
    await expect(getNetworkInfo()).resolves.toEqual({ hostname: "localhost", lanIp: "localhost", wanIp: null, interfaces: [] });
  });
});
