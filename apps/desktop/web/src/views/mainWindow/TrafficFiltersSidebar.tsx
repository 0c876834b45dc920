// The traffic sidebar: the recorded traffic by domain, source application, client IP, matched rule
// and DNS source, with counts from the native statistics; a click toggles the store's filter.
import { Cross2Icon } from "@radix-ui/react-icons";
import { useMemo, useState } from "react";
import type { StatItem } from "../../bindings/generated";
import { hasActiveFilters, useSessionStore } from "../../stores/sessionStore";
import type { SidebarFilterKey } from "../../stores/sessions/filters";
import { SidebarEmptyState, SidebarListRow, SidebarPill, SidebarSection, SidebarSectionLabel } from "./SidebarParts";
import { dnsSourceRows, searchDomains, sortStats } from "./sidebarLists";
import { useEntryFlashes } from "./useEntryFlashes";
import { DomainFaviconIcon } from "./DomainFaviconIcon";
import { ProcessAppGlyph } from "../sessions/ProcessAppGlyph";
import type { ProcessStatItem } from "../../stores/sessionStore";

const PILLS: { key: SidebarFilterKey; label: string }[] = [
  { key: "save", label: "Saved" },
  { key: "colors", label: "Color" },
  { key: "notes", label: "Note" },
];

interface StatListProps {
  rows: StatItem[];
  selected: readonly string[];
  onToggle(value: string): void;
  emptyText: string;
  flashes?: Record<string, number>;
  kind: string;
  icon?(row: StatItem): React.ReactNode;
}

function StatList({ rows, selected, onToggle, emptyText, flashes, kind, icon }: StatListProps) {
  if (rows.length === 0) return <SidebarEmptyState text={emptyText} />;
  return (
    <div className="sidebar-list" data-testid={`sidebar-list-${kind}`}>
      {rows.map((row) => {
        const token = flashes?.[row.value.trim()];
        return (
          <SidebarListRow
            key={`${row.value}:${token ?? 0}`}
            testId={`sidebar-${kind}-row`}
            label={row.label}
            count={row.count}
            active={selected.includes(row.value)}
            onClick={() => onToggle(row.value)}
            flashToken={token}
            icon={icon?.(row)}
          />
        );
      })}
    </div>
  );
}

export function TrafficFiltersSidebar() {
  const store = useSessionStore;
  const domainStats = store((s) => s.domainStats);
  const processStats = store((s) => s.processStats);
  const deviceStats = store((s) => s.deviceStats);
  const ruleStats = store((s) => s.matchedRuleStats);
  const dnsStats = store((s) => s.dnsSourceStats);
  const selectedDomains = store((s) => s.selectedDomains);
  const selectedProcesses = store((s) => s.selectedProcesses);
  const selectedDevices = store((s) => s.selectedDevices);
  const selectedRules = store((s) => s.selectedMatchedRuleIds);
  const selectedDns = store((s) => s.selectedDnsSources);
  const sidebarFilter = store((s) => s.selectedSidebarFilter);
  const pillTokens = store((s) => s.sidebarFlashTokens);
  const anyFilter = store(hasActiveFilters);
  const actions = store.getState();
  const flashes = useEntryFlashes();

  const [search, setSearch] = useState("");
  const [open, setOpen] = useState({ process: true, device: true, rules: false, dns: false });
  const toggleOpen = (key: keyof typeof open) => setOpen((current) => ({ ...current, [key]: !current[key] }));

  const sortedDomains = useMemo(() => sortStats(domainStats), [domainStats]);
  const domains = useMemo(() => searchDomains(sortedDomains, search), [sortedDomains, search]);
  const processes = useMemo(() => sortStats(processStats), [processStats]);
  const devices = useMemo(() => sortStats(deviceStats), [deviceStats]);
  const rules = useMemo(() => sortStats(ruleStats), [ruleStats]);
  const dns = useMemo(() => sortStats(dnsSourceRows(dnsStats)), [dnsStats]);

  const clearAll = () => {
    actions.clearAllFilters();
    actions.setViewMode("all");
    setSearch("");
  };
  const choosePill = (key: SidebarFilterKey) => {
    actions.setViewMode("all");
    actions.toggleSidebarFilter(key);
  };

  return (
    <div className="traffic-sidebar" data-testid="traffic-sidebar">
      <div className="sidebar-card sidebar-card-grow">
        <div className="sidebar-heading">
          <SidebarSectionLabel>FILTERS</SidebarSectionLabel>
          <button type="button" className="sidebar-link" disabled={!anyFilter} onClick={clearAll} data-testid="sidebar-clear-all">
            Clear all
          </button>
        </div>
        <div className="sidebar-pills">
          {PILLS.map((pill) => (
            <SidebarPill
              key={pill.key}
              label={pill.label}
              active={sidebarFilter === pill.key}
              onClick={() => choosePill(pill.key)}
              flashToken={pillTokens[pill.key]}
            />
          ))}
        </div>
        <SidebarSectionLabel>Domain</SidebarSectionLabel>
        <div className="sidebar-search">
          <input
            value={search}
            placeholder="Search domain..."
            onChange={(event) => setSearch(event.target.value)}
            data-testid="sidebar-domain-search"
          />
          {search && (
            <button type="button" aria-label="Clear domain search" onClick={() => setSearch("")}>
              <Cross2Icon />
            </button>
          )}
        </div>
        <div className="sidebar-scroll">
          <StatList
            kind="domain"
            rows={domains}
            selected={selectedDomains}
            onToggle={actions.toggleDomainFilter}
            emptyText={sortedDomains.length > 0 ? "未找到匹配域名" : "暂无域名数据"}
            flashes={flashes.domain}
            icon={(row) => <DomainFaviconIcon domain={row.value} />}
          />
        </div>
      </div>
      <div className="sidebar-card sidebar-scroll">
        <SidebarSection title="Source App" expanded={open.process} onToggle={() => toggleOpen("process")}>
          <StatList
            kind="process"
            rows={processes}
            selected={selectedProcesses}
            onToggle={actions.toggleProcessFilter}
            emptyText="暂无来源应用数据"
            flashes={flashes.process}
            icon={(row) => <ProcessAppGlyph processIconPath={(row as ProcessStatItem).iconPath} processLabel={row.label} iconSize={16} decorative />}
          />
        </SidebarSection>
        <SidebarSection title="Client IP" expanded={open.device} onToggle={() => toggleOpen("device")}>
          <StatList
            kind="device"
            rows={devices}
            selected={selectedDevices}
            onToggle={actions.toggleDeviceFilter}
            emptyText="暂无客户端数据"
            flashes={flashes.device}
          />
        </SidebarSection>
        <SidebarSection title="Rules" expanded={open.rules} onToggle={() => toggleOpen("rules")}>
          <StatList kind="rule" rows={rules} selected={selectedRules} onToggle={actions.toggleMatchedRuleFilter} emptyText="暂无命中规则" />
        </SidebarSection>
        <SidebarSection title="DNS" expanded={open.dns} onToggle={() => toggleOpen("dns")}>
          <StatList kind="dns" rows={dns} selected={selectedDns} onToggle={actions.toggleDnsSourceFilter} emptyText="暂无 DNS 命中" />
        </SidebarSection>
      </div>
    </div>
  );
}
