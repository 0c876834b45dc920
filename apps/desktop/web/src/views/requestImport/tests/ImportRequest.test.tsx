// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => [] as string[]);
vi.mock("sonner", () => {
  const record = (text: string) => void toasts.push(text);
  return { toast: Object.assign(record, { success: record, error: (text: string) => record(`error: ${text}`), info: record }), Toaster: () => null };
});

import { setCurlConverterLoaderForTests } from "../../../helpers/curlConverter";
import { ImportRequest } from "../ImportRequest";

function renderImport(initialText = "") {
  const onImport = vi.fn();
  render(
    <Theme>
      <ImportRequest initialText={initialText} onImport={onImport} onClose={() => {}} />
    </Theme>,
  );
  return onImport;
}

describe("the import dialog", () => {
  beforeEach(() => void (toasts.length = 0));
  afterEach(() => {
    cleanup();
    setCurlConverterLoaderForTests(undefined);
  });

  it("enables Import only for recognised text and imports a raw request with Enter", async () => {
    const onImport = renderImport();
    expect(screen.getByPlaceholderText("Paste cURL, Raw text or URL...")).toBeTruthy();
    fireEvent.change(screen.getByTestId("import-text"), { target: { value: "https://a.test/" } });
    expect((screen.getByTestId("import-submit") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId("import-text"), { target: { value: "GET /a HTTP/1.1\nHost: a.test" } });
    expect((screen.getByTestId("import-submit") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.keyDown(screen.getByTestId("import-text"), { key: "Enter" });
    await waitFor(() => expect(onImport).toHaveBeenCalledWith(expect.objectContaining({ type: "raw", url: "https://a.test/a" })));
    expect(toasts).toEqual(["HTTP Raw 请求解析成功"]);
  });

  it("reports a cURL parser that fails to load, and still imports other text", async () => {
    setCurlConverterLoaderForTests(() => Promise.reject(new Error("blocked")));
    const onImport = renderImport("curl https://a.test/");
    fireEvent.click(screen.getByTestId("import-submit"));
    await waitFor(() => expect(toasts).toEqual(["error: cURL 解析器加载失败，请稍后重试"]));
    expect(onImport).not.toHaveBeenCalled();
    expect((screen.getByTestId("import-text") as HTMLTextAreaElement).value).toBe("curl https://a.test/");
    fireEvent.change(screen.getByTestId("import-text"), { target: { value: '{"swagger":"2.0","paths":{"/a":{"get":{}}}}' } });
    fireEvent.click(screen.getByTestId("import-submit"));
    await waitFor(() => expect(onImport).toHaveBeenCalledWith([expect.objectContaining({ method: "GET", url: "/a" })]));
  });

  it("refuses a YAML file", async () => {
    renderImport();
    fireEvent.change(screen.getByTestId("import-file"), { target: { files: [new File(["a: 1"], "api.yaml")] } });
    await waitFor(() => expect(toasts).toEqual(["error: YAML 格式暂不支持，请使用 JSON 格式"]));
  });
});
