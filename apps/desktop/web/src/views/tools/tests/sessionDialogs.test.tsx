// @vitest-environment jsdom
import "../../rules/tests/jsdomStubs";
import { Theme } from "@radix-ui/themes";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { execFileSync } from "node:child_process";
import { afterEach, describe, expect, it } from "vitest";
import { useSessionStore, type SessionItem } from "../../../stores/sessionStore";
import { SessionToolDialogs } from "../SessionToolDialogs";
import { openCodeSnippetDialog, openQrCodeDialog, useSessionToolDialogs } from "../sessionToolDialogs";

window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;

const hostile = "$(touch /tmp/kestrow-pwned) `id` \"q\" 'x' \\ ;|&";
const session = {
  id: "s1",
  url: "https://fallback.test/",
  method: "POST",
  request: {
    url: "https://api.test/a?b=1&c='2'",
    method: "post",
    headers: { "X-Evil": hostile, Host: "api.test", "Content-Length": "9" },
    body: `{"note":"${hostile}"}`,
  },
} as unknown as SessionItem;

afterEach(() => {
  cleanup();
  useSessionToolDialogs.setState({ activeDialog: null, selectedRequestId: null, snippetLanguage: "curl" });
});

/** The words a POSIX shell makes of a command line, the program name replaced by printf. */
function shellWords(commandLine: string): string[] {
  const script = commandLine.replace(/^curl /, "printf '%s\\0' ");
  return execFileSync("sh", ["-c", script], { encoding: "utf8" }).split("\0").slice(0, -1);
}

describe("the session's code-snippet dialog", () => {
  it("shows the request as a cURL command whose every argument a POSIX shell reads back unchanged", async () => {
    useSessionStore.setState({ sessions: [session] });
    render(<Theme><SessionToolDialogs /></Theme>);
    act(() => openCodeSnippetDialog("s1"));
    await screen.findByText("代码片段");
    const output = screen.getByTestId("snippet-output");
    await waitFor(() => expect(output.textContent).toMatch(/^curl /));
    expect(shellWords(output.textContent!)).toEqual([
      "https://api.test/a?b=1&c='2'",
      "-X",
      "POST",
      "-H",
      `X-Evil: ${hostile}`,
      "--data-raw",
      `{"note":"${hostile}"}`,
    ]);
  });

  it("shows the session's request URL in the QR dialog", async () => {
    useSessionStore.setState({ sessions: [session] });
    render(<Theme><SessionToolDialogs /></Theme>);
    act(() => openQrCodeDialog("s1"));
    await screen.findByText("二维码");
    expect((screen.getByPlaceholderText("输入或粘贴 URL") as HTMLInputElement).value).toBe("https://api.test/a?b=1&c='2'");
  });
});
