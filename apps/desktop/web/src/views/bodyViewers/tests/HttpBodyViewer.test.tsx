// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", () => import("../../../../tests/unit/fakeShell"));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }) }));
vi.mock("../editor/CodeMirrorEditor", async () => ({ default: (await import("../../../../tests/unit/bodyViewerStandIns")).CodeEditorStandIn }));
vi.mock("../hex/hexViewer", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../hex/hexViewer")>()),
  createHexViewer: (await import("../../../../tests/unit/bodyViewerStandIns")).hexViewerStandIn,
}));

import { native } from "../../../../tests/unit/fakeShell";
import { BODY_PREVIEW_HIDE_THRESHOLD_BYTES } from "../bodyData";
import { HttpBodyViewer, type HttpBodyViewerProps } from "../HttpBodyViewer";

const show = (props: Partial<HttpBodyViewerProps>) =>
  render(
    <Theme>
      <HttpBodyViewer id="s1" direction="response" viewType="text" {...props} />
    </Theme>,
  );
const encode = (text: string) => Array.from(new TextEncoder().encode(text));

beforeEach(() => {
  native.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

describe("holding back large bodies", () => {
  it("shows a body of exactly the threshold and holds back one byte more until asked", async () => {
    const exact = "a".repeat(BODY_PREVIEW_HIDE_THRESHOLD_BYTES);
    show({ body: exact });
    expect((await screen.findByTestId("code")).textContent!.length).toBe(BODY_PREVIEW_HIDE_THRESHOLD_BYTES);
    cleanup();

    // Multi-byte text counts by its UTF-8 length.
    show({ body: "é".repeat(BODY_PREVIEW_HIDE_THRESHOLD_BYTES / 2) + "a" });
    expect(screen.getByText("超过 5MB 的正文默认隐藏以保证性能。")).toBeTruthy();
    expect(screen.queryByTestId("code")).toBeNull();
    fireEvent.click(screen.getByText("继续预览"));
    expect(await screen.findByTestId("code")).toBeTruthy();
  });
});

describe("exporting a held-back body", () => {
  it("offers the shown bytes as a download named after the direction and session", async () => {
    const downloads: { name: string; type: string; size: number }[] = [];
    const blobs = new Map<string, Blob>();
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.set("blob:body", blob);
      return "blob:body";
    });
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      const blob = blobs.get(this.href)!;
      downloads.push({ name: this.download, type: blob.type, size: blob.size });
    });
    const body = new Uint8Array(BODY_PREVIEW_HIDE_THRESHOLD_BYTES + 1);
    show({ id: "s9", direction: "request", viewType: "hex", body, headers: { "content-type": "application/zip" } });
    fireEvent.click(screen.getByText("下载后查看"));
    expect(downloads).toEqual([{ name: "request-body-s9.bin", type: "application/zip", size: BODY_PREVIEW_HIDE_THRESHOLD_BYTES + 1 }]);
    click.mockRestore();
  });
});

describe("loading and decoding", () => {
  it("loads a stored body itself and shows the command's error text when that fails", async () => {
    native.answers.set("get_session_body", () => encode("stored text"));
    show({ bodyPath: "bodies/s1", bodySize: 11 });
    expect((await screen.findByTestId("code")).textContent).toBe("stored text");
    expect(native.calls[0]).toEqual({ cmd: "get_session_body", args: { sessionId: "s1", bodyType: "Response" } });
    cleanup();

    native.answers.set("get_session_body", () => {
      throw "body file missing";
    });
    show({ id: "s2", bodyPath: "bodies/s2", bodySize: 11 });
    expect((await screen.findByTestId("body-load-error")).textContent).toBe("body file missing");
  });

  it("decodes compressed bytes for reading and switches between the decoded and the original bytes", async () => {
    native.answers.set("decompress_content", () => encode('{"ok":true}'));
    show({ body: [0x1f, 0x8b, 8, 0], headers: { "Content-Encoding": "gzip" }, viewType: "text" });
    expect((await screen.findByTestId("code")).textContent).toBe('{"ok":true}');
    expect(native.calls).toEqual([{ cmd: "decompress_content", args: { body: [0x1f, 0x8b, 8, 0], encoding: "gzip" } }]);
    expect(screen.getByTestId("body-decoded-bar").textContent).toContain("Content-Encoding: gzip");
    fireEvent.click(screen.getByText("原始"));
    expect(screen.getByTestId("code").textContent).toBe(new TextDecoder().decode(new Uint8Array([0x1f, 0x8b, 8, 0])));
    fireEvent.click(screen.getByText("解压后"));
    expect(screen.getByTestId("code").textContent).toBe('{"ok":true}');
  });

  const undecoded: [string, Partial<HttpBodyViewerProps>][] = [
    ["a body held as text", { body: "plain", headers: { "content-encoding": "gzip" } }],
    ["an identity encoding", { body: encode("plain"), headers: { "content-encoding": "identity" } }],
  ];
  it.each(undecoded)("leaves %s as it is", async (_name, props) => {
    show(props);
    expect((await screen.findByTestId("code")).textContent).toBe("plain");
    expect(native.calls).toEqual([]);
    expect(screen.queryByTestId("body-decoded-bar")).toBeNull();
  });

  it("shows the original bytes, without a message, when decoding fails", async () => {
    native.answers.set("decompress_content", () => {
      throw "corrupt stream";
    });
    show({ body: encode("zzz"), headers: { "Content-Encoding": "br" } });
    await waitFor(() => expect(native.calls[0]?.args.encoding).toBe("brotli"));
    expect((await screen.findByTestId("code")).textContent).toBe("zzz");
    expect(screen.queryByTestId("body-decoded-bar")).toBeNull();
  });
});

describe("viewers", () => {
  it("filters JSON with jq and shows every output as a list", async () => {
    show({ viewType: "json", body: '{"items":[{"id":1},{"id":2}]}', jsonFilter: { tool: "jq", expression: ".items[].id" } });
    await waitFor(() => expect(screen.getByTestId("code").textContent).toBe("[\n  1,\n  2\n]"));
    expect(screen.getByTestId("code").dataset.language).toBe("json");
  });

  it("shows a filter's error in place of the JSON", async () => {
    show({ viewType: "json", body: "not json", jsonFilter: { tool: "jsonpath", expression: "$..id" } });
    expect((await screen.findByTestId("json-filter-error")).textContent).not.toBe("");
  });

  it("shows an image from a temporary address of the bytes and releases it", async () => {
    const created: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return "blob:image-1";
    });
    URL.revokeObjectURL = vi.fn();
    const { unmount } = show({ viewType: "image", body: [0x89, 0x50], headers: { "Content-Type": "image/png; q=1" } });
    const image = (await screen.findByTestId("body-image")) as HTMLImageElement;
    expect(image.getAttribute("src")).toBe("blob:image-1");
    expect(image.alt).toBe("响应图片");
    expect(created[0].type).toBe("image/png");
    await act(async () => unmount());
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:image-1");
  });

  it("shows binary view types in the hex view with the byte count", async () => {
    show({ viewType: "pdf", body: Array.from({ length: 1234 }, () => 0) });
    expect((await screen.findByTestId("hex-byte-count")).textContent).toBe(`${(1234).toLocaleString()} bytes`);
    expect(screen.getByText("拖拽以选择字节")).toBeTruthy();
  });

  it("says there is nothing to show for an empty body", () => {
    show({ body: "" });
    expect(screen.getByText("无内容")).toBeTruthy();
  });
});
