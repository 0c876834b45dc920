// The bypass list: hosts that pass through as plain tunnels, kept in groups.
import { Badge, Button, Checkbox, Flex, Heading, IconButton, SegmentedControl, Switch, Text, TextField } from "@radix-ui/themes";
import { TrashIcon } from "@radix-ui/react-icons";
import { useMemo, useState } from "react";
import { commands } from "../../../bindings/commands";
import {
  createGroupId,
  fromBackendGroup,
  fromBackendStore,
  toBackendStore,
  type BypassGroupRow,
  type BypassPageMode,
  type BypassPageStore,
} from "../model/bypass";
import { LoadFailed, usePageLoad } from "./usePageLoad";
import { useSuccessText } from "./useSuccessText";

type GroupsKey = "whitelistGroups" | "blacklistGroups";

export function BypassRulesPage() {
  const [store, setStore] = useState<BypassPageStore>({ mode: "disabled", whitelistGroups: [], blacklistGroups: [] });
  const [baseline, setBaseline] = useState<string | undefined>();
  const [lastActive, setLastActive] = useState<Exclude<BypassPageMode, "disabled">>("blacklist");
  const [selectedId, setSelectedId] = useState<string | undefined>();
  const [renaming, setRenaming] = useState<{ id: string; text: string } | undefined>();
  const [saving, setSaving] = useState(false);
  const [updatingMode, setUpdatingMode] = useState(false);
  const [success, showSuccess, clearSuccess] = useSuccessText();
  const [error, setError] = useState("");

  const page = usePageLoad(async () => {
    const result = await commands.getBypassRulesStore();
    if (result.status === "error") return false;
    const loaded = fromBackendStore(result.data);
    setStore(loaded);
    if (loaded.mode !== "disabled") setLastActive(loaded.mode);
    setBaseline(JSON.stringify(toBackendStore(loaded)));
    return true;
  });

  const key: GroupsKey = store.mode === "whitelist" ? "whitelistGroups" : "blacklistGroups";
  const groups = store[key];
  const selected = groups.find((group) => group.id === selectedId) ?? groups[0];
  const dirty = useMemo(() => baseline !== undefined && JSON.stringify(toBackendStore(store)) !== baseline, [store, baseline]);
  const locked = !page.loaded || saving || store.mode === "disabled";

  const save = async (next: BypassPageStore, successText?: string) => {
    clearSuccess();
    setError("");
    setSaving(true);
    const backend = toBackendStore(next);
    try {
      const result = await commands.updateBypassRulesStore(backend);
      if (result.status === "error") {
        setError("保存失败，请稍后重试。");
        return false;
      }
      setBaseline(JSON.stringify(backend));
      if (successText) showSuccess(successText);
      return true;
    } finally {
      setSaving(false);
    }
  };

  const changeMode = async (mode: BypassPageMode) => {
    if (!page.loaded) return;
    const next = { ...store, mode };
    setStore(next);
    if (mode !== "disabled") setLastActive(mode);
    setUpdatingMode(true);
    await save(next);
    setUpdatingMode(false);
  };

  const editGroups = (edit: (groups: BypassGroupRow[]) => BypassGroupRow[]) => setStore((current) => ({ ...current, [key]: edit(current[key]) }));
  const editGroup = (id: string, edit: (group: BypassGroupRow) => BypassGroupRow) => editGroups((list) => list.map((group) => (group.id === id ? edit(group) : group)));

  const addGroup = () => {
    const group: BypassGroupRow = { id: createGroupId(), name: "新分组", enabled: true, system: false, entries: [] };
    editGroups((list) => [...list, group]);
    setSelectedId(group.id);
    setRenaming({ id: group.id, text: "新分组" });
  };

  const finishRename = () => {
    if (!renaming) return;
    const text = renaming.text.trim();
    editGroup(renaming.id, (group) => ({ ...group, name: text || group.name || "新分组" }));
    setRenaming(undefined);
  };

  const restoreDefaults = async () => {
    clearSuccess();
    setError("");
    const result = await commands.getDefaultBypassGroups();
    if (result.status === "error") {
      setError("恢复默认失败，请稍后重试。");
      return;
    }
    const next: BypassPageStore = { ...store, mode: "blacklist", blacklistGroups: result.data.map(fromBackendGroup) };
    setStore(next);
    setLastActive("blacklist");
    if (await save(next)) showSuccess("已恢复默认绕过规则");
  };

  const entryCount = groups.reduce((sum, group) => sum + group.entries.length, 0);
  const messages = (
    <>
      {success && <Text size="1" color="green" data-testid="bypass-success">{success}</Text>}
      {error && <Text size="1" color="red" data-testid="bypass-error">{error}</Text>}
    </>
  );

  return (
    <Flex direction="column" gap="3" p="4" height="100%" data-testid="bypass-rules-page">
      <Flex align="center" gap="2">
        <Heading size="4">代理绕过规则</Heading>
        <Badge>{store.mode === "blacklist" ? "绕行模式" : "放行模式"}</Badge>
      </Flex>
      <Text size="1" color="gray">以分组形式管理绕行/放行域名，支持组与条目级别启用。</Text>
      {page.status === "failed" && <LoadFailed text="加载失败，请稍后重试。" onRetry={page.retry} />}
      <Text as="label" size="2">
        <Flex gap="2" align="center">
          <Checkbox
            checked={store.mode !== "disabled"}
            disabled={!page.loaded || updatingMode}
            onCheckedChange={(checked) => void changeMode(checked === true ? lastActive : "disabled")}
            data-testid="bypass-enabled"
          />
          {updatingMode ? "更新中..." : store.mode !== "disabled" ? "已启用" : "未启用"}
        </Flex>
      </Text>
      {store.mode !== "disabled" && (
        <SegmentedControl.Root value={store.mode} onValueChange={(value) => void changeMode(value as BypassPageMode)} disabled={!page.loaded || updatingMode}>
          <SegmentedControl.Item value="blacklist">绕行模式</SegmentedControl.Item>
          <SegmentedControl.Item value="whitelist">放行模式</SegmentedControl.Item>
        </SegmentedControl.Root>
      )}
      {store.mode === "disabled" && messages}
      <Flex gap="4" flexGrow="1" minHeight="0" style={store.mode === "disabled" ? { pointerEvents: "none", opacity: 0.6 } : undefined}>
        <Flex direction="column" gap="2" width="260px">
          <Flex justify="between">
            <Text weight="bold" size="2">分组列表</Text>
            <Text size="1" color="gray">{groups.length} 组</Text>
          </Flex>
          {groups.length === 0 && <Text size="1" color="gray">暂无分组</Text>}
          {groups.map((group) => (
            <Flex key={group.id} align="center" gap="2" data-testid="bypass-group" data-selected={group.id === selected?.id} onClick={() => setSelectedId(group.id)}>
              {renaming?.id === group.id ? (
                <TextField.Root
                  size="1"
                  autoFocus
                  value={renaming.text}
                  onChange={(event) => setRenaming({ id: group.id, text: event.target.value })}
                  onBlur={finishRename}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") finishRename();
                    if (event.key === "Escape") setRenaming(undefined);
                  }}
                />
              ) : (
                <Text size="2" color={group.enabled ? undefined : "gray"} onClick={() => !locked && setRenaming({ id: group.id, text: group.name })}>
                  {group.name}
                </Text>
              )}
              <Text size="1" color="gray">
                {group.entries.filter((entry) => entry.enabled).length}/{group.entries.length}
              </Text>
              <Switch size="1" checked={group.enabled} disabled={locked} onCheckedChange={(enabled) => editGroup(group.id, (g) => ({ ...g, enabled }))} />
              <IconButton size="1" variant="ghost" color="red" disabled={locked} aria-label="删除分组" onClick={() => editGroups((list) => list.filter((g) => g.id !== group.id))}>
                <TrashIcon />
              </IconButton>
            </Flex>
          ))}
          <Button size="1" variant="soft" disabled={locked} onClick={addGroup} data-testid="bypass-add-group">
            + 新增分组
          </Button>
        </Flex>
        <Flex direction="column" gap="2" flexGrow="1" style={{ overflow: "auto" }}>
          {!selected ? (
            <>
              <Text weight="bold" size="2">请选择分组</Text>
              <Text size="1" color="gray">在左侧选择分组或新增一个分组开始配置。</Text>
            </>
          ) : (
            <>
              <Flex justify="between">
                <Text weight="bold" size="2">域名列表</Text>
                <Text size="1" color="gray">{selected.entries.length} 条</Text>
              </Flex>
              {selected.entries.length === 0 && <Text size="1" color="gray">暂无域名，请在上方添加。</Text>}
              {selected.entries.map((entry, index) => (
                <Flex key={index} gap="2" align="center">
                  <TextField.Root
                    size="1"
                    style={{ flexGrow: 1 }}
                    value={entry.value}
                    disabled={locked}
                    data-testid="bypass-entry"
                    onChange={(event) => {
                      const value = event.target.value;
                      editGroup(selected.id, (g) => ({ ...g, entries: g.entries.map((e, i) => (i === index ? { ...e, value } : e)) }));
                    }}
                  />
                  <Switch
                    size="1"
                    checked={entry.enabled}
                    disabled={locked}
                    onCheckedChange={(enabled) => editGroup(selected.id, (g) => ({ ...g, entries: g.entries.map((e, i) => (i === index ? { ...e, enabled } : e)) }))}
                  />
                  <IconButton
                    size="1"
                    variant="ghost"
                    color="red"
                    disabled={locked}
                    aria-label="删除域名"
                    onClick={() => editGroup(selected.id, (g) => ({ ...g, entries: g.entries.filter((_, i) => i !== index) }))}
                  >
                    <TrashIcon />
                  </IconButton>
                </Flex>
              ))}
              <Button
                size="1"
                variant="soft"
                disabled={locked}
                data-testid="bypass-add-entry"
                onClick={() => {
                  if (selected.entries.at(-1)?.value.trim() === "") return;
                  editGroup(selected.id, (g) => ({ ...g, entries: [...g.entries, { value: "", enabled: true }] }));
                }}
              >
                + 添加域名
              </Button>
            </>
          )}
        </Flex>
      </Flex>
      <Flex align="center" gap="3" justify="between">
        <Text size="1" color="gray">
          {page.status === "loading" ? "正在加载规则..." : entryCount > 0 ? `当前共 ${entryCount} 条规则。` : "未配置任何规则。"}
        </Text>
        {store.mode !== "disabled" && messages}
        <Flex gap="2">
          <Button variant="soft" disabled={!page.loaded || saving} onClick={() => void restoreDefaults()}>
            恢复默认
          </Button>
          <Button disabled={!page.loaded || saving || !dirty} onClick={() => void save(store)} data-testid="bypass-save">
            {saving ? "保存中..." : "保存设置"}
          </Button>
        </Flex>
      </Flex>
    </Flex>
  );
}
