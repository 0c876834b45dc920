// The bar below the session table: how many sessions are shown and selected, and the selected
// session's URL in parts with a button that scrolls the table to it.
import { CopyIcon, TargetIcon } from "@radix-ui/react-icons";
import { IconButton, Tooltip } from "@radix-ui/themes";
import { toast } from "sonner";
import { selectSelectedSession, useSessionStore } from "../../stores/sessionStore";
import { parseDisplayUrlSegments } from "./urlSegments";

async function copyText(text: string, what: string) {
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
    toast.success(`已复制 ${what}`);
  } catch (error) {
    console.error("Copy failed:", error);
  }
}

export function RequestTableStatusBar({ shown }: { shown: number }) {
  const loaded = useSessionStore((s) => s.sessions.length);
  const total = useSessionStore((s) => s.totalSessions);
  const selected = useSessionStore(selectSelectedSession);
  const url = selected?.url ?? selected?.request?.url ?? "";
  const segments = parseDisplayUrlSegments(url);

  return (
    <div className="request-table-status" data-testid="session-status-bar" data-shown={shown} data-selected={selected ? 1 : 0}>
      <span className="status-summary" data-testid="status-summary">
        {`显示 ${shown} / ${Math.max(loaded, total)} 条`}
        {selected ? " · 已选中 1 条" : ""}
      </span>
      <span className="status-url">
        {segments ? (
          <>
            <span className={segments.protocol === "https" ? "url-protocol is-https" : "url-protocol"}>{segments.protocol}://</span>
            <button type="button" className="url-part" onClick={() => void copyText(segments.authority, "Host")}>
              {segments.authority}
            </button>
            <button type="button" className="url-part" onClick={() => void copyText(segments.path, "Path")}>
              {segments.path === "/" ? "" : segments.path}
            </button>
            {segments.query && (
              <button type="button" className="url-part url-query" onClick={() => void copyText(segments.query, "Query")}>
                {segments.query}
              </button>
            )}
          </>
        ) : (
          url
        )}
        {url && (
          <IconButton size="1" variant="ghost" color="gray" aria-label="复制 URL" onClick={() => void copyText(url, "URL")}>
            <CopyIcon />
          </IconButton>
        )}
      </span>
      {selected && (
        <Tooltip content="定位到选中的请求">
          <IconButton
            size="1"
            variant="ghost"
            color="gray"
            aria-label="定位到选中的请求"
            onClick={() => window.dispatchEvent(new Event("scroll-to-selected-session"))}
          >
            <TargetIcon />
          </IconButton>
        </Tooltip>
      )}
    </div>
  );
}
