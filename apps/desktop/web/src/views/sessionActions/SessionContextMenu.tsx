// The session menu drawn in the page: a right click on a row opens it for that row's session.
import { ContextMenu } from "@radix-ui/themes";
import { useState, type ReactElement, type MouseEvent as ReactMouseEvent } from "react";
import { useProxyStore } from "../../stores/proxyStore";
import { useSessionStore } from "../../stores/sessionStore";
import { buildSessionMenu, type MenuEntry } from "./menuModel";

function Entries({ entries }: { entries: MenuEntry[] }) {
  return (
    <>
      {entries.map((entry, index) => {
        if (entry.kind === "separator") return <ContextMenu.Separator key={index} />;
        if (entry.kind === "submenu") {
          return (
            <ContextMenu.Sub key={entry.label}>
              <ContextMenu.SubTrigger>{entry.label}</ContextMenu.SubTrigger>
              <ContextMenu.SubContent>
                <Entries entries={entry.items} />
              </ContextMenu.SubContent>
            </ContextMenu.Sub>
          );
        }
        return (
          <ContextMenu.Item key={entry.label} data-testid={entry.testId} onSelect={() => void entry.run()} style={{ whiteSpace: "pre" }}>
            {entry.label}
          </ContextMenu.Item>
        );
      })}
    </>
  );
}

/** Wraps the table body; a right click outside any row opens nothing. */
export function SessionContextMenu({ children }: { children: ReactElement }) {
  const [entries, setEntries] = useState<MenuEntry[]>([]);
  const onContextMenu = (event: ReactMouseEvent) => {
    const target = event.target as HTMLElement;
    const row = target.closest<HTMLElement>("[data-session-id]");
    const session = row && useSessionStore.getState().sessions.find((item) => item.id === row.dataset.sessionId);
    if (!session) {
      event.preventDefault();
      return;
    }
    const cellText = target.closest<HTMLElement>("[role=cell]")?.textContent?.replace(/\s+/g, " ").trim();
    setEntries(buildSessionMenu(session, { proxyUrl: useProxyStore.getState().getProxyUrl(), cellText }));
  };
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger onContextMenu={onContextMenu}>{children}</ContextMenu.Trigger>
      <ContextMenu.Content size="1" data-testid="session-context-menu">
        <Entries entries={entries} />
      </ContextMenu.Content>
    </ContextMenu.Root>
  );
}
