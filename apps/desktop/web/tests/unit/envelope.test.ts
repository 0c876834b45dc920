import { describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../src/shell", () => ({ invoke }));

import { commands } from "../../src/bindings/commands";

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

  it("sends an empty object for commands without arguments", async () => {
    invoke.mockResolvedValueOnce(null);
    await commands.clearSessions();
    expect(invoke).toHaveBeenLastCalledWith("clear_sessions", {});
  });
});
