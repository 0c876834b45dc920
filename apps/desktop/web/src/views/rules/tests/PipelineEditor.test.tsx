// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, expect, test, vi } from "vitest";
import "./jsdomStubs";
import { PipelineEditor } from "../components/PipelineEditor";
import type { RuleAction } from "../model/types";

vi.setConfig({ testTimeout: 60000 });

afterEach(cleanup);

let latest: RuleAction[] = [];

function Harness({ initial }: { initial: RuleAction[] }) {
  const [actions, setActions] = useState(initial);
  latest = actions;
  return (
    <Theme>
      <PipelineEditor actions={actions} readOnly={false} variableSuggestions={[]} onActionsChange={setActions} />
    </Theme>
  );
}

const dnsCard = () => screen.getByTestId("action-card-dns_resolve");

test("the DNS card takes every change: custom mode, an address, disabling and deleting", () => {
  render(<Harness initial={[{ type: "delay_request", id: "d", delayMs: 10 }]} />);
  fireEvent.click(screen.getByTestId("add-action-request_actions-dns_resolve"));
  expect(latest.map((a) => a.type)).toEqual(["dns_resolve", "delay_request"]);

  fireEvent.click(within(dnsCard()).getByRole("radio", { name: /自定义 DNS/ }));
  expect(latest[0]).toMatchObject({ type: "dns_resolve", mode: "custom" });
  const ip = within(dnsCard()).getByTestId("dns-ip");
  fireEvent.change(ip, { target: { value: "127.0.0.2" } });
  fireEvent.blur(ip);
  expect(latest[0]).toMatchObject({ type: "dns_resolve", mode: "custom", ip: "127.0.0.2" });

  fireEvent.click(within(dnsCard()).getByRole("switch"));
  expect(latest[0]).toMatchObject({ type: "dns_resolve", enabled: false, ip: "127.0.0.2" });
  expect(within(dnsCard()).getByText("已禁用")).toBeTruthy();

  fireEvent.click(within(dnsCard()).getByRole("button", { name: "删除动作" }));
  expect(latest).toEqual([{ type: "delay_request", id: "d", delayMs: 10 }]);
});

test("changing another card leaves the DNS action as it was", () => {
  render(<Harness initial={[{ type: "dns_resolve", id: "n", mode: "custom", ip: "10.0.0.1" }, { type: "delay_request", id: "d", delayMs: 10 }]} />);
  fireEvent.click(within(screen.getByTestId("action-card-delay_request")).getByRole("switch"));
  expect(latest).toEqual([
    { type: "dns_resolve", id: "n", mode: "custom", ip: "10.0.0.1" },
    { type: "delay_request", id: "d", delayMs: 10, enabled: false },
  ]);
});
