// The bar above the session table: clear, search, resource tabs and status tabs.
import { ColumnsIcon, TrashIcon } from "@radix-ui/react-icons";
import { IconButton, Popover, TextField, Tooltip } from "@radix-ui/themes";
import { useMemo } from "react";
import { toast } from "sonner";
import { errorText } from "../../helpers/errorText";
import { confirm } from "../../shell/dialogs";
import { useSessionStore } from "../../stores/sessionStore";
import { ALL_TAB } from "../../stores/sessions/filters";
import { StoredColumnConfigList } from "../sessions/ColumnConfigList";
import { HTTP_STATUS_TABS, TABS } from "./filterSessions";

function TabPills(props: { tabs: readonly string[]; selected: string; onSelect(tab: string): void; testId: string; allCount?: number }) {
  return (
    <div className="filter-tabs" role="tablist" data-testid={props.testId}>
      {props.tabs.map((tab) => (
        <button
          key={tab}
          type="button"
          role="tab"
          aria-selected={props.selected === tab}
          className={`filter-tab${props.selected === tab ? " is-active" : ""}`}
          onClick={() => props.onSelect(tab)}
        >
          {tab}
          {tab === ALL_TAB && props.allCount ? ` (${props.allCount})` : ""}
        </button>
      ))}
    </div>
  );
}

export function RequestTableFilter() {
  const keyword = useSessionStore((s) => s.searchKeyword);
  const tab = useSessionStore((s) => s.selectedTab);
  const statusTab = useSessionStore((s) => s.selectedStatusTab);
  const domainStats = useSessionStore((s) => s.domainStats);
  const { setSearchKeyword, setSelectedTab, setSelectedStatusTab, clearUnsavedSessions } = useSessionStore.getState();
  const total = useMemo(() => domainStats.reduce((sum, row) => sum + row.count, 0), [domainStats]);

  const clear = async () => {
    if (!(await confirm("确定要清理所有记录吗？"))) return;
    try {
      await clearUnsavedSessions();
      toast.success("清理成功");
    } catch (error) {
      toast.error(`清理失败：${errorText(error, "未知错误")}`);
    }
  };

  return (
    <div className="request-table-filter" data-testid="request-table-filter">
      <Tooltip content="清理">
        <IconButton size="1" variant="ghost" color="gray" onClick={() => void clear()} data-testid="filter-clear-sessions" aria-label="清理">
          <TrashIcon />
        </IconButton>
      </Tooltip>
      <TextField.Root
        size="1"
        style={{ width: 240 }}
        placeholder="搜索URL或路径..."
        value={keyword}
        onChange={(event) => setSearchKeyword(event.target.value)}
        data-testid="session-search"
      />
      <TabPills tabs={TABS} selected={tab} onSelect={setSelectedTab} testId="resource-tabs" allCount={total} />
      <TabPills tabs={HTTP_STATUS_TABS} selected={statusTab} onSelect={setSelectedStatusTab} testId="status-tabs" />
      <Popover.Root>
        <Popover.Trigger>
          <IconButton size="1" variant="ghost" color="gray" aria-label="列设置" data-testid="filter-columns" className="filter-columns-button">
            <ColumnsIcon />
          </IconButton>
        </Popover.Trigger>
        <Popover.Content size="1" width="200px">
          <StoredColumnConfigList />
        </Popover.Content>
      </Popover.Root>
    </div>
  );
}
