// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

vi.mock("../../../shell", () => import("../../../../tests/unit/fakeShell"));
// The editor's chunk is still on its way for the whole test.
vi.mock("../editor/CodeMirrorEditor", () => new Promise(() => {}));

import { CodeViewer } from "../CodeViewer";

afterEach(cleanup);

it("shows a long text only in part while the editor is on its way, and a short one whole", () => {
  const long = "0123456789abcdef".repeat(64 * 1024); // 1 MiB
  const { container, rerender } = render(<CodeViewer code={long} language="text" />);
  const fallback = () => container.querySelector(".code-viewer-fallback")!.textContent!;
  expect(fallback().length).toBe(64 * 1024);
  expect(long.startsWith(fallback())).toBe(true);

  rerender(<CodeViewer code={"short text"} language="text" />);
  expect(fallback()).toBe("short text");
});
