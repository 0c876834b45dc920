// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => [] as { kind: string; text: string }[]);
const checked = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../src/shell", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../src/shell")>()),
  checkForUpdate: async () => {
    checked.count += 1;
    return null;
  },
}));
vi.mock("sonner", () => {
  const toast = (text: string) => toasts.push({ kind: "plain", text });
  for (const kind of ["success", "error", "info", "warning", "loading"]) {
    (toast as unknown as Record<string, unknown>)[kind] = (text: string) => toasts.push({ kind, text });
  }
  return { toast };
});

import { AutoUpdateChecker } from "../../src/components/AutoUpdateChecker";
import { appVersion } from "../../src/shell";

afterEach(() => cleanup());

it("reports the version the program carries", () => {
  expect(appVersion()).toBe("0.5.2");
});

it("says plainly that there is no update source, without a failure or a false 'up to date'", async () => {
  render(
    <Theme>
      <AutoUpdateChecker />
    </Theme>,
  );
  expect(screen.getByText("当前版本: v0.5.2")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
  await waitFor(() => expect(toasts.some((t) => t.kind === "info")).toBe(true));
  const info = toasts.find((t) => t.kind === "info");
  expect(info?.text).toContain("no update source");
  expect(toasts.some((t) => t.kind === "error" || t.kind === "success")).toBe(false);
  expect(checked.count).toBe(0);
  expect((screen.getByRole("button", { name: "检查更新" }) as HTMLButtonElement).disabled).toBe(false);
});
