// The building blocks of the session table's header filters: the funnel button with its popover
// and the multi-select option list. Their state lives in the session store.
import { MixerHorizontalIcon } from "@radix-ui/react-icons";
import { Button, Popover, TextField } from "@radix-ui/themes";
import { useState, type ReactNode } from "react";
import type { FilterOption } from "./filterOptions";

export function FunnelButton(props: { active: boolean; children: ReactNode; testId: string; minWidth?: number }) {
  return (
    <Popover.Root>
      <Popover.Trigger>
        <button
          type="button"
          className={`header-filter-button${props.active ? " is-active" : ""}`}
          data-testid={props.testId}
          data-active={props.active}
          aria-label="筛选"
          onClick={(event) => event.stopPropagation()}
          onMouseDown={(event) => event.stopPropagation()}
        >
          <MixerHorizontalIcon width={11} height={11} />
        </button>
      </Popover.Trigger>
      <Popover.Content
        size="1"
        style={props.minWidth ? { minWidth: props.minWidth } : undefined}
        onContextMenu={(event) => event.stopPropagation()}
        onClick={(event) => event.stopPropagation()}
        data-testid={`${props.testId}-popover`}
      >
        {props.children}
      </Popover.Content>
    </Popover.Root>
  );
}

export interface MultiSelectProps {
  title: string;
  options: FilterOption[];
  selected: readonly string[];
  onToggle(value: string): void;
  onClear(): void;
  searchable?: boolean;
  searchPlaceholder?: string;
  renderOption?(option: FilterOption): ReactNode;
}

/** The options of one list: title, "清除", an optional search box and the checkable options. */
export function HeaderMultiSelectList(props: MultiSelectProps & { minWidth?: number; maxWidth?: number; maxHeight?: number }) {
  const { minWidth = 160, maxWidth = 220, maxHeight = 260 } = props;
  const [search, setSearch] = useState("");
  const needle = search.trim().toLowerCase();
  const shown = needle ? props.options.filter((o) => `${o.label} ${o.value}`.toLowerCase().includes(needle)) : props.options;
  const selected = new Set(props.selected);
  return (
    <div className="header-filter" style={{ minWidth, maxWidth }} data-title={props.title}>
      <div className="header-filter-title">
        <strong>{props.title}</strong>
        <Button size="1" variant="ghost" disabled={props.selected.length === 0} onClick={props.onClear}>
          清除
        </Button>
      </div>
      {props.searchable && (
        <TextField.Root size="1" placeholder={props.searchPlaceholder ?? "搜索"} value={search} onChange={(e) => setSearch(e.target.value)} />
      )}
      <div className="header-filter-options" style={{ maxHeight }}>
        {shown.length === 0 ? (
          <div className="muted">暂无数据</div>
        ) : (
          shown.map((option) => (
            <button
              key={option.value}
              type="button"
              role="menuitemcheckbox"
              aria-checked={selected.has(option.value)}
              className="header-filter-option"
              onClick={() => props.onToggle(option.value)}
            >
              <span className="sidebar-checkbox" data-checked={selected.has(option.value)} />
              <span className="sidebar-row-label">{props.renderOption ? props.renderOption(option) : option.label}</span>
              <span className="sidebar-row-count">{option.count}</span>
            </button>
          ))
        )}
      </div>
    </div>
  );
}

export function HeaderMultiSelectFilter(props: MultiSelectProps & { testId: string }) {
  return (
    <FunnelButton active={props.selected.length > 0} testId={props.testId}>
      <HeaderMultiSelectList {...props} maxWidth={260} />
    </FunnelButton>
  );
}
