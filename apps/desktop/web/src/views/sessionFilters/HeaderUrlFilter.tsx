// The URL column's filter: protocol, domain, path and port lists side by side.
import { Button } from "@radix-ui/themes";
import { useMemo } from "react";
import { useSessionStore } from "../../stores/sessionStore";
import { mapStatsToOptions } from "./filterOptions";
import { FunnelButton, HeaderMultiSelectList } from "./HeaderFilters";

function UrlFilterLists() {
  const store = useSessionStore;
  const protocols = store((s) => s.selectedUrlProtocols);
  const domains = store((s) => s.selectedDomains);
  const paths = store((s) => s.selectedUrlPaths);
  const ports = store((s) => s.selectedUrlPorts);
  const protocolStats = store((s) => s.urlProtocolStats);
  const domainStats = store((s) => s.domainStats);
  const pathStats = store((s) => s.urlPathStats);
  const portStats = store((s) => s.urlPortStats);
  const actions = store.getState();
  const protocolOptions = useMemo(() => mapStatsToOptions(protocolStats), [protocolStats]);
  const domainOptions = useMemo(() => mapStatsToOptions(domainStats), [domainStats]);
  const pathOptions = useMemo(() => mapStatsToOptions(pathStats), [pathStats]);
  const portOptions = useMemo(() => mapStatsToOptions(portStats), [portStats]);
  const any = protocols.length + domains.length + paths.length + ports.length > 0;
  const clearAll = () => {
    actions.clearUrlProtocolFilters();
    actions.clearDomainFilters();
    actions.clearUrlPathFilters();
    actions.clearUrlPortFilters();
  };
  return (
    <div className="header-filter">
      <div className="header-filter-title">
        <strong>网址筛选</strong>
        <Button size="1" variant="ghost" disabled={!any} onClick={clearAll}>
          清除全部
        </Button>
      </div>
      <div className="url-filter-lists">
        <HeaderMultiSelectList title="协议" options={protocolOptions} selected={protocols} onToggle={actions.toggleUrlProtocolFilter} onClear={actions.clearUrlProtocolFilters} minWidth={140} maxWidth={180} maxHeight={240} />
        <HeaderMultiSelectList title="域名" options={domainOptions} selected={domains} onToggle={actions.toggleDomainFilter} onClear={actions.clearDomainFilters} minWidth={180} maxWidth={240} maxHeight={240} />
        <HeaderMultiSelectList title="路径" options={pathOptions} selected={paths} onToggle={actions.toggleUrlPathFilter} onClear={actions.clearUrlPathFilters} minWidth={220} maxWidth={320} maxHeight={240} />
        <HeaderMultiSelectList title="端口" options={portOptions} selected={ports} onToggle={actions.toggleUrlPortFilter} onClear={actions.clearUrlPortFilters} minWidth={120} maxWidth={160} maxHeight={240} />
      </div>
    </div>
  );
}

export function HeaderUrlFilter() {
  const active = useSessionStore(
    (s) => s.selectedUrlProtocols.length + s.selectedDomains.length + s.selectedUrlPaths.length + s.selectedUrlPorts.length > 0,
  );
  return (
    <FunnelButton active={active} testId="header-filter-url" minWidth={740}>
      <UrlFilterLists />
    </FunnelButton>
  );
}
