// The traffic sidebar's building blocks: pills, list rows, collapsible sections and empty texts.
import { CheckIcon, ChevronDownIcon, ChevronRightIcon } from "@radix-ui/react-icons";
import type { ReactNode } from "react";

export function SidebarCheckbox({ checked }: { checked: boolean }) {
  return (
    <span className="sidebar-checkbox" data-checked={checked} aria-hidden>
      {checked && <CheckIcon width={10} height={10} />}
    </span>
  );
}

export function SidebarPill(props: { label: string; active: boolean; onClick(): void; flashToken?: number }) {
  return (
    <button
      type="button"
      key={props.flashToken ?? 0}
      className={`sidebar-pill${props.active ? " is-active" : ""}${props.flashToken ? " pill-flash" : ""}`}
      aria-pressed={props.active}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

export interface SidebarListRowProps {
  label: string;
  count: number;
  active: boolean;
  onClick(): void;
  flashToken?: number;
  icon?: ReactNode;
  testId?: string;
}

export function SidebarListRow(props: SidebarListRowProps) {
  return (
    <button
      type="button"
      className={`sidebar-row${props.active ? " is-active" : ""}${props.flashToken ? " entry-flash" : ""}`}
      data-testid={props.testId}
      data-flash={props.flashToken ? "true" : undefined}
      aria-pressed={props.active}
      onClick={props.onClick}
      title={props.label}
    >
      <SidebarCheckbox checked={props.active} />
      {props.icon}
      <span className="sidebar-row-label">{props.label}</span>
      <span className="sidebar-row-count">{props.count}</span>
    </button>
  );
}

export function SidebarSectionLabel({ children }: { children: ReactNode }) {
  return <span className="sidebar-section-label">{children}</span>;
}

export function SidebarEmptyState({ text }: { text: string }) {
  return <div className="sidebar-empty">{text}</div>;
}

export function SidebarSection(props: { title: string; expanded: boolean; onToggle(): void; children: ReactNode }) {
  return (
    <div className="sidebar-section">
      <button type="button" className="sidebar-section-title" aria-expanded={props.expanded} onClick={props.onToggle}>
        {props.expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
        <SidebarSectionLabel>{props.title}</SidebarSectionLabel>
      </button>
      {props.expanded && <div className="sidebar-section-body">{props.children}</div>}
    </div>
  );
}
