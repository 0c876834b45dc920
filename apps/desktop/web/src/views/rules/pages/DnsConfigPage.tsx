// DNS environments (one chosen as current) and global hosts: which address a host name resolves to.
import { Badge, Box, Button, Callout, Card, DropdownMenu, Flex, Grid, Heading, IconButton, Switch, Text, TextField } from "@radix-ui/themes";
import { DotsHorizontalIcon, TrashIcon } from "@radix-ui/react-icons";
import { useEffect, useState } from "react";
import { commands } from "../../../bindings/commands";
import { useScopedToast } from "../../../toast/Toaster";
import { ConfirmDialog, type ConfirmRequest } from "../components/ConfirmDialog";
import {
  addEnvironment,
  addHost,
  deleteEnvironment,
  deleteHost,
  duplicateEnvironment,
  environmentNames,
  hostsOf,
  renameEnvironment,
  saveHost,
  validSelection,
  type DnsEdit,
  type DnsHostEntry,
} from "../model/dnsEdits";
import { useRulesStore } from "../rulesStore";
import { LoadFailed, usePageLoad } from "./usePageLoad";

const HOST_HELP = "支持精确域名与通配符，例如 *.example.test 或 *.example.*";

export function DnsConfigPage() {
  const toast = useScopedToast();
  const configs = useRulesStore((state) => state.dnsConfigs);
  const [wanted, setWanted] = useState<string | undefined>();
  const [renaming, setRenaming] = useState<{ from: string; text: string } | undefined>();
  const [confirm, setConfirm] = useState<ConfirmRequest | undefined>();
  const [dnsTakeover, setDnsTakeover] = useState(false);

  const page = usePageLoad(async () => {
    const ok = await useRulesStore.getState().loadDnsConfigs();
    if (ok) setWanted(undefined);
    return ok;
  });
  useEffect(() => {
    void commands
      .getConfig()
      .then((result) => result.status === "ok" && setDnsTakeover(!!result.data.downstream_proxy?.enabled && !!result.data.downstream_proxy.force_downstream_dns))
      .catch(() => {});
  }, []);

  const selected = validSelection(configs, wanted);

  /** Applies an edit: a refusal is a toast; otherwise it is saved, and on success `successText` shows. */
  const apply = async (edit: DnsEdit, successText?: string) => {
    if (!edit.ok) {
      toast.error(edit.error, edit.description ? { description: edit.description } : undefined);
      return false;
    }
    if (!page.loaded) return false;
    if (!(await useRulesStore.getState().setDnsConfigs(edit.configs))) return false;
    if (edit.selected) setWanted(edit.selected);
    if (successText) toast.success(successText);
    return true;
  };

  const commitRename = () => {
    if (!renaming) return;
    const { from, text } = renaming;
    setRenaming(undefined);
    const name = text.trim();
    if (!name || name === from) return;
    void apply(renameEnvironment(configs, from, name), `环境已重命名为 "${name}"`).then((ok) => ok && wanted !== from && selected !== from && setWanted(selected));
  };

  const names = environmentNames(configs);
  return (
    <Flex direction="column" gap="3" p="4" data-testid="dns-config-page">
      <Box data-tauri-drag-region>
        <Heading size="4">DNS 配置</Heading>
        <Text size="1" color="gray">管理 Hosts 映射和环境配置</Text>
      </Box>
      {page.status === "failed" && <LoadFailed text="加载 DNS 配置失败" onRetry={page.retry} />}
      {dnsTakeover && (
        <Callout.Root color="amber" size="1">
          <Callout.Text>
            外部代理 DNS 接管已开启 — 当前 DNS 配置不会生效，域名解析将交由外部代理处理。
          </Callout.Text>
        </Callout.Root>
      )}
      <Flex justify="between" align="center">
        <Text weight="bold" size="2">环境配置 ({names.length})</Text>
        <Button size="1" disabled={!page.loaded} onClick={() => {
          const edit = addEnvironment(configs);
          void apply(edit, edit.ok ? `已创建环境 "${edit.selected}"` : undefined);
        }} data-testid="dns-add-environment">
          添加环境
        </Button>
      </Flex>
      <Grid columns="4" gap="2">
        {names.map((name) => {
          const count = Object.keys(hostsOf(configs, name)).length;
          const isDefault = name === configs.defaultEnvironment;
          return (
            <Card key={name} data-testid="dns-environment" data-selected={name === selected} onClick={() => setWanted(name)} style={{ cursor: "pointer", outline: name === selected ? "2px solid var(--accent-8)" : undefined }}>
              <Flex justify="between" align="center" gap="1">
                {renaming?.from === name ? (
                  <TextField.Root
                    size="1"
                    autoFocus
                    value={renaming.text}
                    onClick={(event) => event.stopPropagation()}
                    onChange={(event) => setRenaming({ from: name, text: event.target.value })}
                    onBlur={commitRename}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") commitRename();
                      if (event.key === "Escape") setRenaming(undefined);
                    }}
                  />
                ) : (
                  <Text weight="bold" size="2">{name}</Text>
                )}
                <DropdownMenu.Root>
                  <DropdownMenu.Trigger onClick={(event) => event.stopPropagation()}>
                    <IconButton size="1" variant="ghost" aria-label="环境菜单" disabled={!page.loaded}>
                      <DotsHorizontalIcon />
                    </IconButton>
                  </DropdownMenu.Trigger>
                  <DropdownMenu.Content size="1">
                    <DropdownMenu.Item onSelect={() => {
                      const edit = duplicateEnvironment(configs, name);
                      void apply(edit, edit.ok ? `已复制环境 "${name}" 为 "${edit.selected}"` : undefined);
                    }}>复制环境</DropdownMenu.Item>
                    <DropdownMenu.Item onSelect={() => setRenaming({ from: name, text: name })}>重命名</DropdownMenu.Item>
                    <DropdownMenu.Item color="red" onSelect={() => {
                      const edit = deleteEnvironment(configs, name);
                      if (!edit.ok) {
                        void apply(edit);
                        return;
                      }
                      setConfirm({
                        title: "删除环境",
                        text: `确定要删除环境 "${name}" 吗？此操作将删除该环境下的所有 Host 配置，且无法撤销。`,
                        confirmLabel: "删除",
                        danger: true,
                        onConfirm: () => {
                          setConfirm(undefined);
                          void apply(edit, `已删除环境 "${name}"`);
                        },
                      });
                    }}>删除</DropdownMenu.Item>
                  </DropdownMenu.Content>
                </DropdownMenu.Root>
              </Flex>
              <Flex justify="between" align="center" mt="1">
                <Text size="1" color="gray">{count} 条映射</Text>
                {isDefault ? (
                  <Badge size="1">当前环境</Badge>
                ) : (
                  <Button size="1" variant="ghost" className="dns-set-default" disabled={!page.loaded} onClick={(event) => {
                    event.stopPropagation();
                    void apply({ ok: true, configs: { ...configs, defaultEnvironment: name } }, `已将 "${name}" 设为当前环境`);
                  }}>
                    设为当前
                  </Button>
                )}
              </Flex>
            </Card>
          );
        })}
      </Grid>
      <HostsCard
        title={selected}
        subtitle={selected === configs.defaultEnvironment ? "当前环境" : undefined}
        hosts={hostsOf(configs, selected)}
        emptyText="暂无 Host 配置"
        disabled={!page.loaded}
        onAdd={() => void apply(addHost(configs, selected), "已添加新 Host")}
        onSave={(oldHost, host, ip, enabled) => apply(saveHost(configs, selected, oldHost, host, ip, enabled))}
        onDelete={(host) => void apply(deleteHost(configs, selected, host), "已删除 Host")}
        testId="dns-environment-hosts"
      />
      <HostsCard
        title="全局 Hosts"
        subtitle="在所有环境中生效，优先级低于环境配置"
        hosts={hostsOf(configs, null)}
        emptyText="暂无全局 Host 配置"
        disabled={!page.loaded}
        onAdd={() => void apply(addHost(configs, null), "已添加全局 Host")}
        onSave={(oldHost, host, ip, enabled) => apply(saveHost(configs, null, oldHost, host, ip, enabled))}
        onDelete={(host) => void apply(deleteHost(configs, null, host), "已删除全局 Host")}
        testId="dns-global-hosts"
      />
      <ConfirmDialog request={confirm} onClose={() => setConfirm(undefined)} />
    </Flex>
  );
}

interface HostsCardProps {
  title: string;
  subtitle?: string;
  hosts: Record<string, DnsHostEntry>;
  emptyText: string;
  disabled: boolean;
  onAdd(): void;
  onSave(oldHost: string, host: string, ip: string, enabled: boolean): Promise<boolean>;
  onDelete(host: string): void;
  testId: string;
}

function HostsCard(props: HostsCardProps) {
  const entries = Object.entries(props.hosts);
  return (
    <Card data-testid={props.testId}>
      <Flex justify="between" align="center" mb="2">
        <Flex direction="column">
          <Text weight="bold" size="2">{props.title}</Text>
          {props.subtitle && <Text size="1" color="gray">{props.subtitle}</Text>}
        </Flex>
        <Flex gap="2" align="center">
          <Text size="1" color="gray">{entries.length} 条 Host</Text>
          <Button size="1" variant="soft" disabled={props.disabled} onClick={props.onAdd} data-testid="dns-add-host">
            添加 Host
          </Button>
        </Flex>
      </Flex>
      {entries.length === 0 ? (
        <Flex direction="column">
          <Text size="1" color="gray">{props.emptyText}</Text>
          <Text size="1" color="gray">{HOST_HELP}</Text>
        </Flex>
      ) : (
        <Flex direction="column" gap="1">
          <Grid columns="60px 1fr 20px 1fr 30px" gap="2">
            <Text size="1" color="gray">启用</Text>
            <Text size="1" color="gray">域名</Text>
            <span />
            <Text size="1" color="gray">IP 地址</Text>
            <span />
          </Grid>
          {entries.map(([host, entry]) => (
            <HostRow key={host} host={host} entry={entry} disabled={props.disabled} onSave={props.onSave} onDelete={props.onDelete} />
          ))}
        </Flex>
      )}
    </Card>
  );
}

function HostRow({ host, entry, disabled, onSave, onDelete }: { host: string; entry: DnsHostEntry; disabled: boolean; onSave: HostsCardProps["onSave"]; onDelete(host: string): void }) {
  const [name, setName] = useState(host);
  const [ip, setIp] = useState(entry.ip);
  const reset = () => {
    setName(host);
    setIp(entry.ip);
  };
  const commit = () => {
    if (!name.trim() || !ip.trim()) {
      reset();
      return;
    }
    void onSave(host, name, ip, entry.enabled).then((ok) => !ok && reset());
  };
  const keys = (event: React.KeyboardEvent) => {
    if (event.key === "Enter") commit();
    if (event.key === "Escape") reset();
  };
  return (
    <Grid columns="60px 1fr 20px 1fr 30px" gap="2" align="center" data-testid="dns-host-row">
      <Switch size="1" checked={entry.enabled} disabled={disabled} onCheckedChange={(enabled) => void onSave(host, host, entry.ip, enabled)} />
      <TextField.Root size="1" value={name} placeholder="api.example.test 或 *.example.test" disabled={disabled} onChange={(e) => setName(e.target.value)} onBlur={commit} onKeyDown={keys} aria-label="域名" />
      <Text size="1" align="center">→</Text>
      <TextField.Root size="1" value={ip} placeholder="127.0.0.1" disabled={disabled} onChange={(e) => setIp(e.target.value)} onBlur={commit} onKeyDown={keys} aria-label="IP 地址" />
      <IconButton size="1" variant="ghost" color="red" title="删除" aria-label="删除" disabled={disabled} onClick={() => onDelete(host)}>
        <TrashIcon />
      </IconButton>
    </Grid>
  );
}
