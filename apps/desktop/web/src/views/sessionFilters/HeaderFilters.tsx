// The filter controls in the session table's header cells: multi-select lists and the duration
// comparator. Their state lives in the session store.
import { MixerHorizontalIcon } from "@radix-ui/react-icons";
import { Button, Popover, Select, TextField } from "@radix-ui/themes";
import { useMemo, useState, type ReactNode } from "react";
import { useSessionStore, type SessionItem } from "../../stores/sessionStore";
import type { DurationFilter } from "../../stores/sessions/filters";
import { buildNumberOptions, buildStringOptions, mapStatsToOptions, type FilterOption } from "./filterOptions";
import { normalizedMethod } from "./filterSessions";

function FunnelButton({ active, children, testId }: { active: boolean; children: ReactNode; testId: string }) {
  return (
    <Popover.Root>
      <Popover.Trigger>
        <button
          type="button"
          className={`header-filter-button${active ? " is-active" : ""}`}
          data-testid={testId}
          aria-label="筛选"
          onClick={(event) => event.stopPropagation()}
          onMouseDown={(event) => event.stopPropagation()}
        >
          <MixerHorizontalIcon width={11} height={11} />
        </button>
      </Popover.Trigger>
      <Popover.Content size="1" onContextMenu={(event) => event.stopPropagation()}>
        {children}
      </Popover.Content>
    </Popover.Root>
  );
}

export function HeaderMultiSelectFilter(props: {
  title: string;
  options: FilterOption[];
  selected: readonly string[];
  onToggle(value: string): void;
  onClear(): void;
  searchable?: boolean;
  searchPlaceholder?: string;
  testId: string;
}) {
  const [search, setSearch] = useState("");
  const needle = search.trim().toLowerCase();
  const shown = needle ? props.options.filter((o) => `${o.label} ${o.value}`.toLowerCase().includes(needle)) : props.options;
  return (
    <FunnelButton active={props.selected.length > 0} testId={props.testId}>
      <div className="header-filter" style={{ minWidth: 160, maxWidth: 260 }}>
        <div className="header-filter-title">
          <strong>{props.title}</strong>
          <Button size="1" variant="ghost" disabled={props.selected.length === 0} onClick={props.onClear}>
            清除
          </Button>
        </div>
        {props.searchable && (
          <TextField.Root size="1" placeholder={props.searchPlaceholder ?? "搜索"} value={search} onChange={(e) => setSearch(e.target.value)} />
        )}
        <div className="header-filter-options" style={{ maxHeight: 260 }}>
          {shown.length === 0 ? (
            <div className="muted">暂无数据</div>
          ) : (
            shown.map((option) => (
              <button
                key={option.value}
                type="button"
                role="menuitemcheckbox"
                aria-checked={props.selected.includes(option.value)}
                className="header-filter-option"
                onClick={() => props.onToggle(option.value)}
              >
                <span className="sidebar-checkbox" data-checked={props.selected.includes(option.value)} />
                <span className="sidebar-row-label">{option.label}</span>
                <span className="sidebar-row-count">{option.count}</span>
              </button>
            ))
          )}
        </div>
      </div>
    </FunnelButton>
  );
}

const DURATION_PRESETS = [2000, 1500, 3000];

export function HeaderDurationComparatorFilter(props: { value: DurationFilter; onChange(value: DurationFilter): void; onClear(): void }) {
  const { value, onChange } = props;
  return (
    <FunnelButton active={value.enabled} testId="header-filter-duration">
      <div className="header-filter">
        <div className="header-filter-title">
          <strong>耗时筛选</strong>
          <Button size="1" variant="ghost" disabled={!value.enabled} onClick={props.onClear}>
            清除
          </Button>
        </div>
        <div className="header-filter-row">
          <Select.Root size="1" value={value.op} onValueChange={(op) => onChange({ ...value, enabled: true, op: op as DurationFilter["op"] })}>
            <Select.Trigger />
            <Select.Content>
              <Select.Item value="gt">大于</Select.Item>
              <Select.Item value="lt">小于</Select.Item>
            </Select.Content>
          </Select.Root>
          <TextField.Root
            size="1"
            type="number"
            min={0}
            value={String(value.thresholdMs)}
            onChange={(e) => onChange({ ...value, enabled: true, thresholdMs: Number(e.target.value) || 0 })}
            data-testid="duration-threshold"
          >
            <TextField.Slot side="right">ms</TextField.Slot>
          </TextField.Root>
        </div>
        <div className="header-filter-row">
          {DURATION_PRESETS.map((ms) => (
            <Button
              key={ms}
              size="1"
              variant={value.enabled && value.op === "gt" && value.thresholdMs === ms ? "solid" : "soft"}
              onClick={() => onChange({ enabled: true, op: "gt", thresholdMs: ms })}
            >
              {`> ${ms}ms`}
            </Button>
          ))}
        </div>
      </div>
    </FunnelButton>
  );
}

const sessionStatus = (item: SessionItem) => (typeof item.status === "number" ? item.status : item.response?.statusCode);

/** The filter of one column, or nothing for a column without one. */
export function HeaderFilter({ columnKey }: { columnKey: string }) {
  const sessions = useSessionStore((s) => s.sessions);
  const store = useSessionStore;
  const selectedStatusCodes = store((s) => s.selectedStatusCodes);
  const selectedMethods = store((s) => s.selectedMethods);
  const selectedProcesses = store((s) => s.selectedProcesses);
  const selectedDomains = store((s) => s.selectedDomains);
  const selectedDevices = store((s) => s.selectedDevices);
  const processStats = store((s) => s.processStats);
  const domainStats = store((s) => s.domainStats);
  const deviceStats = store((s) => s.deviceStats);
  const duration = store((s) => s.durationFilter);
  const actions = store.getState();

  const statusOptions = useMemo(() => (columnKey === "status" ? buildNumberOptions(sessions.map(sessionStatus)) : []), [columnKey, sessions]);
  const methodOptions = useMemo(() => (columnKey === "method" ? buildStringOptions(sessions.map(normalizedMethod)) : []), [columnKey, sessions]);

  switch (columnKey) {
    case "status":
      return <HeaderMultiSelectFilter testId="header-filter-status" title="状态" options={statusOptions} selected={selectedStatusCodes} onToggle={actions.toggleStatusCodeFilter} onClear={actions.clearStatusCodeFilters} />;
    case "method":
      return <HeaderMultiSelectFilter testId="header-filter-method" title="方法" options={methodOptions} selected={selectedMethods} onToggle={actions.toggleMethodFilter} onClear={actions.clearMethodFilters} />;
    case "process":
      return <HeaderMultiSelectFilter testId="header-filter-process" title="来源应用" options={mapStatsToOptions(processStats)} selected={selectedProcesses} onToggle={actions.toggleProcessFilter} onClear={actions.clearProcessFilters} />;
    case "domain":
      return <HeaderMultiSelectFilter testId="header-filter-domain" title="域名" options={mapStatsToOptions(domainStats)} selected={selectedDomains} onToggle={actions.toggleDomainFilter} onClear={actions.clearDomainFilters} />;
    case "clientIp":
      return <HeaderMultiSelectFilter testId="header-filter-clientIp" title="设备IP" options={mapStatsToOptions(deviceStats)} selected={selectedDevices} onToggle={actions.toggleDeviceFilter} onClear={actions.clearDeviceFilters} />;
    case "duration":
      return <HeaderDurationComparatorFilter value={duration} onChange={actions.setDurationFilter} onClear={actions.clearDurationFilter} />;
    default:
      return null;
  }
}
