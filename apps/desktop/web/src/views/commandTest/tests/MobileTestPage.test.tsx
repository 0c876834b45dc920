// @vitest-environment jsdom
import "../../rules/tests/jsdomStubs";
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({ confirm: vi.fn(async () => false), enabled: true as unknown }));
vi.mock("../../../shell", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  confirm: shell.confirm,
}));
vi.mock("../../../stores/preferenceStore", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  getPreferenceStore: async () => ({ get: async () => shell.enabled }),
}));

const { commands } = await import("../../../bindings");
const { MobileTestPage } = await import("../MobileTestPage");

beforeEach(() => {
  shell.confirm.mockReset();
  shell.enabled = true;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const show = () => render(<Theme><MobileTestPage /></Theme>);

describe("MobileTestPage", () => {
  it("stays closed until the developer setting turns it on", async () => {
    shell.enabled = undefined;
    show();
    await screen.findByText("Command test page is off");
    expect(screen.queryByText("🧪 Mobile API Test")).toBeNull();
  });

  it("asks before a destructive command and runs nothing when declined", async () => {
    const clear = vi.spyOn(commands, "clearSessions").mockResolvedValue({ status: "ok", data: null });
    show();
    fireEvent.click(await screen.findByText(/Session/));
    fireEvent.click(await screen.findByRole("button", { name: "Run clearSessions" }));
    await waitFor(() => expect(shell.confirm).toHaveBeenCalledOnce());
    expect(clear).not.toHaveBeenCalled();

    shell.confirm.mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Run clearSessions" }));
    await waitFor(() => expect(clear).toHaveBeenCalledOnce());
    await screen.findByText(/✓ Success/);
  });

  it("runs a reading command at once and shows its data", async () => {
    vi.spyOn(commands, "getLanIp").mockResolvedValue({ status: "ok", data: "10.0.0.2" });
    show();
    fireEvent.keyDown(await screen.findByText(/Network/), { key: "Enter" });
    fireEvent.click(await screen.findByRole("button", { name: "Run getLanIp" }));
    await screen.findByText('"10.0.0.2"');
    expect(shell.confirm).not.toHaveBeenCalled();
    expect(screen.getByTestId("command-test-counters").textContent).toContain("✓ 1");
  });
});
