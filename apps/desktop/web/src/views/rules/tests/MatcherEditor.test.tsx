// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Theme } from "@radix-ui/themes";
import { useState } from "react";
import { afterEach, expect, test, vi } from "vitest";
import "./jsdomStubs";
import { MatcherEditor } from "../components/MatcherEditor";
import type { RuleMatchConfig } from "../model/types";

// Rendering the themed kit in jsdom is slow on a busy machine; the default 5 s is too tight.
vi.setConfig({ testTimeout: 60000 });


let latest: RuleMatchConfig = {};
let pendingInvalid = false;

function Harness({ initial = {} }: { initial?: RuleMatchConfig }) {
  const [match, setMatch] = useState<RuleMatchConfig>(initial);
  latest = match;
  return (
    <Theme>
      <MatcherEditor match={match} readOnly={false} onChange={setMatch} onPendingInvalidChange={(v) => (pendingInvalid = v)} />
    </Theme>
  );
}

afterEach(cleanup);

test("a pasted URL becomes host, port, path and query conditions", () => {
  render(<Harness />);
  const input = screen.getByTestId("match-url-input");
  fireEvent.change(input, { target: { value: "https://api.example.com:8443/v1/items?id=7\nftp://bad.test/" } });
  fireEvent.keyDown(input, { key: "Enter" });
  expect(latest).toEqual({
    domains: [{ type: "exact", value: "api.example.com" }],
    originProtocol: "https",
    port: { type: "single", value: 8443 },
    path: { type: "exact", value: "/v1/items" },
    query: { id: { type: "exact", value: "7" } },
  });
  expect(screen.getByText("已过滤 1 个无效请求地址：ftp://bad.test/")).toBeTruthy();
  fireEvent.click(screen.getByTestId("matcher-mode"));
  expect((screen.getByTestId("match-host") as HTMLInputElement).value).toBe("api.example.com");
  expect((screen.getByTestId("match-port") as HTMLInputElement).value).toBe("8443");
});

test("fields show their messages while typed; text that cannot be a port is held back", () => {
  render(<Harness />);
  fireEvent.click(screen.getByTestId("matcher-mode"));
  fireEvent.change(screen.getByTestId("match-port"), { target: { value: "70000" } });
  expect(screen.getByText("端口必须在 1 到 65535 之间")).toBeTruthy();
  expect(latest.port).toEqual({ type: "single", value: 70000 });
  fireEvent.change(screen.getByTestId("match-port"), { target: { value: "80, 443-8080" } });
  expect(screen.getByText("端口范围格式无效")).toBeTruthy();
  expect(pendingInvalid).toBe(true);
  fireEvent.change(screen.getByTestId("match-path"), { target: { value: "api" } });
  expect(screen.getByText("路径必须以 / 开头")).toBeTruthy();
  fireEvent.change(screen.getByTestId("match-host"), { target: { value: "{host}.test" } });
  expect(screen.getByText("命名变量与内置变量冲突: host")).toBeTruthy();
  expect(latest.domains).toBeUndefined();
});

test("an address whose path differs from the rows is refused and changes nothing", () => {
  const initial: RuleMatchConfig = { domains: [{ type: "exact", value: "a.test" }], path: { type: "exact", value: "/x" } };
  render(<Harness initial={initial} />);
  const input = screen.getByTestId("match-url-input");
  fireEvent.change(input, { target: { value: "http://b.test/y" } });
  expect(screen.getByText("多个 URL 的协议、端口、路径或 Query 不一致，请拆成多条规则")).toBeTruthy();
  fireEvent.keyDown(input, { key: "Enter" });
  expect(latest).toEqual(initial);
});

test("editing an address ends when its row goes away through the host field", () => {
  render(<Harness initial={{ domains: [{ type: "exact", value: "a.test" }, { type: "exact", value: "b.test" }] }} />);
  fireEvent.click(screen.getAllByRole("button", { name: "编辑" })[1]!);
  expect((screen.getByTestId("match-url-input") as HTMLTextAreaElement).value).toBe("b.test");
  fireEvent.click(screen.getByTestId("matcher-mode"));
  fireEvent.change(screen.getByTestId("match-host"), { target: { value: "a.test" } });
  expect((screen.getByTestId("match-url-input") as HTMLTextAreaElement).value).toBe("");
  expect(screen.getByTestId("match-url-apply").textContent).toBe("添加");
});
