// The session menu as data: built anew for every right click from the session as it is then.
import type { SessionItem } from "../../stores/sessionStore";
import { highlightColors } from "../sessions/display";
import { openCodeSnippetDialog, openQrCodeDialog } from "../tools/sessionToolDialogs";
import { retryAndCompare } from "./compareRetry";
import { useRequestActionStore } from "./requestActionStore";
import {
  addQuickRule,
  addSessionHostToBypass,
  copySessionAsCurl,
  copySessionAsJson,
  copySessionAsRaw,
  copySessionCell,
  copySessionUrl,
  deleteSessionById,
  editSessionRequest,
  openSessionInBrowser,
  retrySession,
  updateSessionMarks,
} from "./sessionActions";

export type MenuEntry =
  | { kind: "item"; label: string; testId?: string; run(): void | Promise<unknown> }
  | { kind: "submenu"; label: string; items: MenuEntry[] }
  | { kind: "separator" };

export interface MenuContext {
  proxyUrl: string;
  cellText?: string;
}

export const COLOUR_SYMBOLS: Record<string, string> = {
  黄色: "🟡",
  橙色: "🟠",
  红色: "🔴",
  粉色: "🩷",
  紫色: "🟣",
  蓝色: "🔵",
  青色: "🩵",
  绿色: "🟢",
  灰色: "⚪️",
  棕色: "🟤",
};

export const normalizeColor = (value: unknown) => (typeof value === "string" ? value.trim() : "");

const item = (label: string, run: () => void | Promise<unknown>, testId?: string): MenuEntry => ({ kind: "item", label, run, testId });
const check = (on: boolean) => (on ? "✓ " : "  ");

export function buildSessionMenu(session: SessionItem, context: MenuContext): MenuEntry[] {
  const colour = normalizeColor(session.colors);
  const retry = (options: Parameters<typeof retrySession>[1]) => () => retrySession(session, { proxyUrl: context.proxyUrl, ...options });
  return [
    item("复制 URL", () => copySessionUrl(session), "menu-copy-url"),
    item("复制为 cURL", () => copySessionAsCurl(session, context.proxyUrl), "menu-copy-curl"),
    item("复制为 Raw", () => copySessionAsRaw(session), "menu-copy-raw"),
    item("复制当前单元格", () => copySessionCell(session, context.cellText), "menu-copy-cell"),
    item("复制为 JSON", () => copySessionAsJson(session), "menu-copy-json"),
    {
      kind: "submenu",
      label: "高级重试",
      items: [
        item("重试一次", retry({ attempts: 1 }), "menu-retry-once"),
        item("重试并对比响应(Raw)", () => retryAndCompare(session, context.proxyUrl), "menu-retry-compare"),
        item("重试三次", retry({ attempts: 3 }), "menu-retry-three"),
        item(
          "自定义重试...",
          () => useRequestActionStore.getState().openRetryCustom({ requestId: session.id, proxyUrl: context.proxyUrl, defaultAttempts: 3, defaultIntervalMs: 0 }),
          "menu-retry-custom",
        ),
        item("快速重试并断点", retry({ breakpointMode: "both" }), "menu-retry-breakpoint"),
        item("快速重试并响应断点", retry({ breakpointMode: "response" }), "menu-retry-response-breakpoint"),
      ],
    },
    item("编辑请求...", () => editSessionRequest(session)),
    {
      kind: "submenu",
      label: "查看",
      items: [
        item("在浏览器中打开", () => openSessionInBrowser(session)),
        item("代码片段", () => openCodeSnippetDialog(session.id)),
        item("二维码", () => openQrCodeDialog(session.id)),
      ],
    },
    {
      kind: "submenu",
      label: "添加域名到Bypass列表",
      items: [
        item("绕行模式", () => addSessionHostToBypass(session, "blacklist"), "menu-bypass-blacklist"),
        item("放行模式", () => addSessionHostToBypass(session, "whitelist"), "menu-bypass-whitelist"),
      ],
    },
    {
      kind: "submenu",
      label: "添加到规则",
      items: [
        item("断点", () => addQuickRule(session, "breakpoint"), "menu-rule-breakpoint"),
        item("修改响应", () => addQuickRule(session, "modify_response")),
        item("延迟响应", () => addQuickRule(session, "delay_response")),
        item("拒绝", () => addQuickRule(session, "reject")),
        item("MapLocal", () => addQuickRule(session, "forward")),
        item("MapRemote", () => addQuickRule(session, "map_remote")),
      ],
    },
    { kind: "separator" },
    item(session.pinned ? "取消置顶" : "置顶", () => updateSessionMarks(session, { is_pinned: !session.pinned }, "更新置顶状态失败"), "menu-pin"),
    item(session.saved ? "取消保存" : "保存", () => updateSessionMarks(session, { is_important: !session.saved }, "更新保存状态失败"), "menu-save"),
    {
      kind: "submenu",
      label: "高亮",
      items: [
        item(`${check(colour === "")}清除高亮`, () => updateSessionMarks(session, { colors: "" }, "清除高亮失败"), "menu-colour-clear"),
        ...highlightColors.map((entry) =>
          item(
            `${check(colour === entry.value)}${COLOUR_SYMBOLS[entry.label] ?? "●"} ${entry.label}`,
            () => updateSessionMarks(session, { colors: entry.value }, "设置高亮颜色失败"),
            `menu-colour-${entry.label}`,
          ),
        ),
      ],
    },
    item("编辑备注...", () => useRequestActionStore.getState().openNote(session.id), "menu-note"),
    item("删除记录", () => deleteSessionById(session.id), "menu-delete"),
  ];
}
