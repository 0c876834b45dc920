// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

const NOTES = '<img src=x onerror="window.__ran=1"><b>Faster</b> & safer';
vi.mock("../../../shell", () => ({
  appVersion: () => "0.1.0",
  relaunch: async () => {},
  updateSource: () => "https://updates.test/feed",
  checkForUpdate: async () => ({
    version: "0.2.0",
    date: null,
    body: NOTES,
    downloadAndInstall: async () => {},
  }),
}));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {}, loading: () => {} }) }));

import { AutoUpdateChecker } from "../../../components/AutoUpdateChecker";

afterEach(() => cleanup());

it("shows an update's notes as plain text, never as markup", async () => {
  const { container } = render(
    <Theme>
      <AutoUpdateChecker />
    </Theme>,
  );
  fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
  await screen.findByText("发现新版本: v0.2.0");
  expect(screen.getByText(NOTES)).toBeTruthy();
  expect(container.querySelector("img, b")).toBeNull();
  expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
});
