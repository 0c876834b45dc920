// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, test, vi } from "vitest";
import "./jsdomStubs";
import { KeyValueTable } from "../../../components/KeyValueTable";
import { createEmptyKeyValueRow, type KeyValueTableRow } from "../../../components/keyValueRows";
import { ActionEditor } from "../components/actions/ActionEditor";
import type { StageScope } from "../components/actions/StageEditors";
import type { RuleAction } from "../model/types";
import type { VariableSuggestion } from "../model/variables";

vi.setConfig({ testTimeout: 60000 });


afterEach(cleanup);

let latest: RuleAction;
let changes = 0;

function Harness({ initial, stageScope, readOnly = false, variables = [] }: { initial: RuleAction; stageScope?: StageScope; readOnly?: boolean; variables?: VariableSuggestion[] }) {
  const [action, setAction] = useState<RuleAction>(initial);
  latest = action;
  return (
    <Theme>
      <ActionEditor
        action={action}
        stageScope={stageScope}
        readOnly={readOnly}
        variableSuggestions={variables}
        onChange={(next) => {
          changes++;
          setAction(next);
        }}
      />
    </Theme>
  );
}

const show = (initial: RuleAction, options: Omit<Parameters<typeof Harness>[0], "initial"> = {}) => {
  changes = 0;
  return render(<Harness initial={initial} {...options} />);
};

/** Types into a commit-on-blur field and leaves it. */
function commit(element: HTMLElement, text: string) {
  fireEvent.change(element, { target: { value: text } });
  fireEvent.blur(element);
}

describe("map local and map remote", () => {
  test("inline content without content gets the example at once; switching to a file keeps it", () => {
    show({ type: "forward", id: "f", subType: "content" });
    expect(latest).toMatchObject({ content: '{"Hello": "Kestrow"}' });
    fireEvent.click(screen.getByRole("radio", { name: "本地文件" }));
    expect(latest).toMatchObject({ subType: "local_file", content: '{"Hello": "Kestrow"}' });
  });

  test("undefined variables of a target are listed once; built-ins and match variables are not", () => {
    show({ type: "map_remote", id: "m", target: "http://localhost/$host/$1/$user/$user" }, { variables: [{ label: "$1", insertText: "1", documentation: "" }] });
    expect(screen.getByTestId("undefined-variables").textContent).toBe("未定义变量: $user");
    fireEvent.change(screen.getByTestId("map-remote-timeout"), { target: { value: "" } });
    expect(latest).toMatchObject({ timeoutMs: 0 });
  });

  test("typing after $ offers the variables and a choice completes the word", () => {
    show({ type: "map_remote", id: "m", target: "" }, { variables: [{ label: "$1", insertText: "1", documentation: "通配符捕获变量" }] });
    const input = screen.getByTestId("map-remote-target") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "http://x/$ho", selectionStart: 12 } });
    const list = screen.getByTestId("code-input-completions");
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual(['$host$protocol + "://" + $domain + (:$port?)']);
    fireEvent.click(within(list).getByRole("option"));
    expect(latest).toMatchObject({ target: "http://x/$host" });
  });

  test("where the page cannot pick a path, the chooser says so and keeps the typed path", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    show({ type: "forward", id: "f", subType: "local_dir", filePath: "/srv" });
    fireEvent.click(screen.getByRole("button", { name: "选择" }));
    await vi.waitFor(() => expect(toast.getHistory().map((t) => ("title" in t ? t.title : undefined))).toContain("当前环境不支持系统文件选择器"));
    expect(toast.getHistory().map((t) => ("title" in t ? t.title : undefined))).not.toContain("打开文件选择器失败");
    expect(latest).toMatchObject({ filePath: "/srv" });
    expect(changes).toBe(0);
    logged.mockRestore();
  });
});

describe("reject", () => {
  test("the status picker lists only codes from 400 and names the reason of the code picked", () => {
    show({ type: "reject", id: "r", mode: "response", status: 403, reason: "Forbidden" });
    const input = within(screen.getByTestId("reject-status")).getByRole("combobox");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "40" } });
    const codes = screen.getAllByRole("option").map((o) => o.textContent!.slice(0, 3));
    expect(codes).toEqual(["400", "401", "402", "403", "404", "405", "406", "407", "408", "409"]);
    fireEvent.change(input, { target: { value: "1" } });
    expect(screen.getAllByRole("option").every((o) => Number(o.textContent!.slice(0, 3)) >= 400)).toBe(true);
    fireEvent.change(input, { target: { value: "429" } });
    fireEvent.click(screen.getByRole("option", { name: /429/ }));
    expect(latest).toMatchObject({ status: 429, reason: "Too Many Requests" });
    fireEvent.click(screen.getByRole("radio", { name: "Network Error" }));
    expect(screen.getByText("当前会直接触发网络错误，不返回 HTTP 状态码，也不会附带拒绝原因。")).toBeTruthy();
  });
});

describe("a status code typed into the reject picker", () => {
  const typeAndLeave = (text: string, leave: "Enter" | "Tab" | "blur") => {
    show({ type: "reject", id: "r", mode: "response", status: 403, reason: "Forbidden" });
    const input = within(screen.getByTestId("reject-status")).getByRole("combobox");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: text } });
    if (leave !== "blur") fireEvent.keyDown(input, { key: leave });
    // Tab moves the focus on; jsdom does not, so the field is left by hand.
    if (leave !== "Enter") fireEvent.blur(input);
    return input as HTMLInputElement;
  };

  test.each([
    ["451", "Enter", 451, "Unavailable For Legal Reasons"],
    ["429", "Tab", 429, "Too Many Requests"],
    ["451", "blur", 451, "Unavailable For Legal Reasons"],
    [" 499 ", "Enter", 499, "Forbidden"],
    ["499", "Tab", 499, "Forbidden"],
  ] as const)("%j then %s is kept", (text, leave, status, reason) => {
    const input = typeAndLeave(text, leave);
    expect(latest).toMatchObject({ status, reason });
    expect(input.value).toBe(String(status));
    expect(screen.queryByTestId("status-code-error")).toBeNull();
  });

  test("Enter in the field as it opened keeps the code it shows", () => {
    show({ type: "reject", id: "r", mode: "response", status: 403, reason: "Forbidden" });
    const input = within(screen.getByTestId("reject-status")).getByRole("combobox");
    fireEvent.focus(input);
    expect(screen.getByRole("option", { selected: true }).textContent).toMatch(/^403/);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(latest).toMatchObject({ status: 403, reason: "Forbidden" });
  });

  test.each([
    ["200", "Enter"],
    ["600", "Tab"],
    ["abc", "blur"],
    ["45", "Tab"],
  ] as const)("%j then %s is refused, saying why", (text, leave) => {
    const input = typeAndLeave(text, leave);
    expect(latest).toMatchObject({ status: 403, reason: "Forbidden" });
    expect(screen.getByTestId("status-code-error").textContent).toBe("状态码必须是 400 到 599 之间的整数");
    // Typing again clears the message; choosing a listed code works as before.
    fireEvent.change(input, { target: { value: "404" } });
    expect(screen.queryByTestId("status-code-error")).toBeNull();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(latest).toMatchObject({ status: 404, reason: "Not Found" });
  });
});

describe("modify request and response", () => {
  test("operations are added in the fixed order and a removed one comes back at its place", () => {
    show({ type: "modify_request", id: "q", operations: [] });
    expect(screen.getByText("尚未添加请求修改动作")).toBeTruthy();
    for (const type of ["text_replace_request_body", "set_request_headers", "rewrite_request_target", "remove_request_headers", "rename_request_headers", "replace_request_body", "patch_json_request_body"]) {
      fireEvent.click(screen.getByTestId(`add-operation-${type}`));
    }
    expect(screen.queryByTestId("add-operation-row")).toBeNull();
    const order = () => (latest as { operations: Array<{ type: string }> }).operations.map((o) => o.type);
    expect(order()).toEqual([
      "rewrite_request_target",
      "set_request_headers",
      "remove_request_headers",
      "rename_request_headers",
      "replace_request_body",
      "patch_json_request_body",
      "text_replace_request_body",
    ]);
    fireEvent.click(within(screen.getByTestId("operation-set_request_headers")).getByRole("button", { name: "删除 Set Headers" }));
    expect(within(screen.getByTestId("add-operation-row")).getAllByRole("button").map((b) => b.textContent?.trim())).toEqual(["Set Headers"]);
    fireEvent.click(screen.getByTestId("add-operation-set_request_headers"));
    expect(order()[1]).toBe("set_request_headers");
    expect(screen.getByText("Request Modify")).toBeTruthy();
  });

  test("a set-headers entry is written when its fields are left", () => {
    show({ type: "modify_response", id: "s", operations: [{ type: "set_response_headers", entries: [{ key: "", value: "" }] }] });
    commit(screen.getByTestId("header-entry-key"), "x-mock");
    commit(screen.getByTestId("header-entry-value"), "yes");
    expect(latest).toMatchObject({ operations: [{ type: "set_response_headers", entries: [{ key: "x-mock", value: "yes" }] }] });
    expect(within(screen.getByTestId("operation-set_response_headers")).getByText("1 项")).toBeTruthy();
  });

  test("rewriting the status sets its message; a JSON patch value is stored parsed when it parses", () => {
    show({
      type: "modify_response",
      id: "s",
      operations: [{ type: "rewrite_response_status" }, { type: "patch_json_response_body", operations: [{ op: "set", path: "$.a", value: "" }] }],
    });
    const status = within(screen.getByTestId("rewrite-status")).getByRole("combobox");
    fireEvent.focus(status);
    fireEvent.change(status, { target: { value: "201" } });
    fireEvent.click(screen.getByRole("option", { name: /201/ }));
    commit(screen.getByTestId("json-patch-value"), '{"mock": true}');
    expect(latest).toMatchObject({
      operations: [
        { type: "rewrite_response_status", statusCode: 201, statusMessage: "Created" },
        { type: "patch_json_response_body", operations: [{ op: "set", path: "$.a", value: { mock: true } }] },
      ],
    });
    commit(screen.getByTestId("json-patch-value"), "not json");
    expect(latest).toMatchObject({ operations: [{}, { operations: [{ value: "not json" }] }] });
  });
});

test("a form body row stays open while its key is typed and is stored with the pairs", () => {
  show({ type: "modify_request", id: "q", operations: [{ type: "replace_request_body", bodyType: "x-www-form-urlencoded", content: "" }] });
  fireEvent.click(screen.getByTestId("kv-key"));
  const cell = within(screen.getByTestId("kv-table")).getByRole("textbox");
  fireEvent.change(cell, { target: { value: "a" } });
  fireEvent.change(within(screen.getByTestId("kv-table")).getByRole("textbox"), { target: { value: "ab" } });
  expect(latest).toMatchObject({
    operations: [{ bodyType: "x-www-form-urlencoded", content: "ab=", formEntries: [{ key: "ab", value: "" }], contentType: "application/x-www-form-urlencoded" }],
  });
});

describe("map local headers", () => {
  test("renaming a header moves it to the end; removing the last leaves no headers", () => {
    show({ type: "forward", id: "f", subType: "local_file", filePath: "/a", headers: { a: "1", b: "2" } });
    commit(within(screen.getAllByTestId("header-map-name")[0]!).getByRole("combobox"), "c");
    expect(Object.entries((latest as { headers: object }).headers)).toEqual([
      ["b", "2"],
      ["c", "1"],
    ]);
    for (const button of screen.getAllByRole("button", { name: "删除 Header" })) fireEvent.click(button);
    expect(latest).not.toHaveProperty("headers");
    fireEvent.click(screen.getByTestId("header-map-add"));
    expect(latest).toMatchObject({ headers: { header_1: "" } });
  });
});

describe("stage editors", () => {
  test.each([
    ["10", 30],
    ["500", 120],
    ["abc", 60],
    ["45", 45],
  ])("a breakpoint time-out of %s stores %i", (text, stored) => {
    show({ type: "breakpoint", id: "b", mode: "request", timeoutSec: 60 }, { stageScope: "request" });
    fireEvent.change(screen.getByTestId("breakpoint-timeout"), { target: { value: text } });
    expect(latest).toMatchObject({ timeoutSec: stored, mode: "request" });
  });

  test("a response breakpoint edits its conditions", () => {
    show({ type: "breakpoint", id: "b", mode: "response", timeoutSec: 60 }, { stageScope: "response" });
    fireEvent.click(screen.getByTestId("breakpoint-add-condition"));
    expect(latest).toMatchObject({ mode: "response", condition: { logic: "and", conditions: [{ field: "status", operator: "gte", value: "400" }] } });
  });

  test("a response rate limit drops the request direction and follows the presets", () => {
    show({ type: "rate_limit", id: "r", mode: "throttle", requestSpeed: { max: 100 } }, { stageScope: "response" });
    expect(screen.getByTestId("preset-clear").dataset.selected).toBe("true");
    fireEvent.click(screen.getByTestId("preset-3g"));
    expect(latest).toEqual({ type: "rate_limit", id: "r", mode: "throttle", responseSpeed: { max: 384, burst: 768 } });
    expect(screen.getByTestId("preset-3g").dataset.selected).toBe("true");
    fireEvent.click(screen.getByTestId("preset-offline"));
    expect(latest).toMatchObject({ mode: "offline", responseSpeed: { max: 384, burst: 768 } });
    expect(screen.getByText("该动作会在响应阶段中断传输，模拟下载中断或离线。")).toBeTruthy();
  });

  test("speed fields: an empty burst removes only the burst, an empty max the speed", () => {
    show({ type: "rate_limit", id: "r", mode: "throttle", requestSpeed: { max: 100, burst: 200 } }, { stageScope: "request" });
    commit(screen.getByTestId("speed-burst"), "");
    expect(latest).toMatchObject({ requestSpeed: { max: 100 } });
    commit(screen.getByTestId("speed-max"), "");
    expect(latest).not.toHaveProperty("requestSpeed");
    commit(screen.getByTestId("speed-max"), "64kbps");
    expect(latest).toMatchObject({ requestSpeed: { max: 64 } });
  });

  test("delay: a range starts at 100-500 and its fields store leading integers", () => {
    show({ type: "delay_response", id: "d", delayMs: 500 });
    expect(screen.getByText("响应延迟时间 (ms)")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "随机范围" }));
    expect(latest).toMatchObject({ delayMs: { min: 100, max: 500 } });
    commit(screen.getByTestId("delay-max"), "800ms");
    expect(latest).toMatchObject({ delayMs: { min: 100, max: 800 } });
  });

  test("dns: default removes the ip; the ip field makes the action custom", () => {
    show({ type: "dns_resolve", id: "n", mode: "custom", ip: "10.0.0.1" });
    commit(screen.getByTestId("dns-ip"), "127.0.0.2");
    expect(latest).toMatchObject({ mode: "custom", ip: "127.0.0.2" });
    fireEvent.click(screen.getByRole("radio", { name: /默认/ }));
    expect(latest).toEqual({ type: "dns_resolve", id: "n", mode: "default" });
  });
});

describe("upstream proxy", () => {
  test.each([
    ["70000", 65535],
    ["", 1],
    ["0", 1],
    ["3128", 3128],
  ])("port %j stores %i", (text, port) => {
    show({ type: "select_upstream_proxy", id: "u", proxyType: "Http", host: "", port: 8080 });
    commit(screen.getByTestId("upstream-port"), text);
    expect(latest).toMatchObject({ port });
  });

  test("TLS checking is switchable only for HTTPS; credentials come and go with the switch", () => {
    show({ type: "select_upstream_proxy", id: "u", proxyType: "Http", host: "", port: 8080 });
    expect((screen.getByTestId("upstream-tls") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("upstream-auth"));
    expect(latest).toMatchObject({ auth: { username: "", password: "" } });
    commit(screen.getByTestId("upstream-password"), "s3cret");
    expect(latest).toMatchObject({ auth: { username: "", password: "s3cret" } });
    expect((screen.getByTestId("upstream-password") as HTMLInputElement).type).toBe("password");
    fireEvent.click(screen.getByTestId("upstream-auth"));
    expect(latest).not.toHaveProperty("auth");
  });
});

test.each<[string, RuleAction]>([
  ["map remote", { type: "map_remote", id: "a", target: "http://x" }],
  ["reject", { type: "reject", id: "a", mode: "response", status: 403 }],
  ["modify request", { type: "modify_request", id: "a", operations: [{ type: "set_request_headers", entries: [{ key: "a", value: "b" }] }] }],
  ["form body", { type: "modify_request", id: "a", operations: [{ type: "replace_request_body", bodyType: "x-www-form-urlencoded", content: "a=1", formEntries: [{ key: "a", value: "1" }] }] }],
  ["upstream proxy", { type: "select_upstream_proxy", id: "a", proxyType: "Https", host: "h", port: 1, auth: { username: "u", password: "p" } }],
  ["rate limit", { type: "rate_limit", id: "a", requestSpeed: { max: 1 } }],
])("a read-only %s editor changes nothing", (_name, action) => {
  const { container } = show(action, { readOnly: true, stageScope: "request" });
  for (const input of container.querySelectorAll("input, textarea")) expect((input as HTMLInputElement).disabled || (input as HTMLInputElement).readOnly).toBe(true);
  for (const button of container.querySelectorAll("button")) fireEvent.click(button);
  for (const cell of container.querySelectorAll("[data-testid=kv-key], [data-testid=kv-value]")) fireEvent.click(cell);
  expect(container.querySelector(".kv-value-editor, .kv-table input[type=text]")).toBeNull();
  expect(changes).toBe(0);
});

describe("key-value table", () => {
  function Table({ initial }: { initial: KeyValueTableRow[] }) {
    const [rows, setRows] = useState(initial);
    tableRows = rows;
    return (
      <Theme>
        <KeyValueTable items={rows} onChange={setRows} />
      </Theme>
    );
  }
  let tableRows: KeyValueTableRow[] = [];

  test("the last row cannot be deleted; the header checkbox enables all of mixed rows", () => {
    render(<Table initial={[createEmptyKeyValueRow({ key: "a" }), createEmptyKeyValueRow({ key: "b", enabled: false })]} />);
    fireEvent.click(screen.getByRole("checkbox", { name: "全部启用" }));
    expect(tableRows.map((r) => r.enabled)).toEqual([true, true]);
    fireEvent.click(screen.getAllByRole("button", { name: "删除行" })[0]!);
    expect(tableRows.map((r) => r.key)).toEqual(["b"]);
    expect((screen.getByRole("button", { name: "删除行" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("kv-value"));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "v" } });
    expect(tableRows[0]!.value).toBe("v");
  });
});
