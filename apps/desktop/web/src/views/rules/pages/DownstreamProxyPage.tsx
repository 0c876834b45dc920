// The external proxy Kestrow forwards through, and which hosts take it.
import { Button, Card, Flex, Heading, SegmentedControl, Switch, Text, TextArea, TextField } from "@radix-ui/themes";
import { useState } from "react";
import { commands } from "../../../bindings/commands";
import type { ProxyConfig } from "../../../bindings/generated";
import { emit } from "../../../shell";
import { PROXY_CONFIG_UPDATED_EVENT, useProxyStore } from "../../../stores/proxyStore";
import { useScopedToast } from "../../../toast/Toaster";
import type { BypassPageMode } from "../model/bypass";
import {
  configFromForm,
  convertToBackendMode,
  formFromConfig,
  listsFromStore,
  parseList,
  parsePortInput,
  sameList,
  type DownstreamForm,
} from "../model/downstream";
import { LoadFailed, usePageLoad } from "./usePageLoad";
import { useSuccessText } from "./useSuccessText";

type SaveScope = "main" | "fields" | "dns" | undefined;
type ListMode = Exclude<BypassPageMode, "disabled">;

const MODE_NAMES: Record<BypassPageMode, string> = { disabled: "已禁用", whitelist: "允许名单模式", blacklist: "绕过名单模式" };

export function DownstreamProxyPage() {
  const toast = useScopedToast();
  const [config, setConfig] = useState<ProxyConfig | undefined>();
  const [form, setForm] = useState<DownstreamForm | undefined>();
  const [mode, setMode] = useState<BypassPageMode>("disabled");
  const [savedMode, setSavedMode] = useState<BypassPageMode>("disabled");
  const [texts, setTexts] = useState<Record<ListMode, string>>({ whitelist: "", blacklist: "" });
  const [lists, setLists] = useState<Record<ListMode, string[]>>({ whitelist: [], blacklist: [] });
  const [savedList, setSavedList] = useState<string[]>([]);
  const [lastActive, setLastActive] = useState<ListMode>("whitelist");
  const [scope, setScope] = useState<SaveScope>();
  const [savingRules, setSavingRules] = useState(false);
  const [updatingMode, setUpdatingMode] = useState(false);
  const [success, showSuccess, clearSuccess] = useSuccessText();
  const [error, setError] = useState("");

  const page = usePageLoad(async () => {
    const [configResult, storeResult] = await Promise.all([commands.getConfig(), commands.getDownstreamRulesStore()]);
    if (configResult.status === "error" || storeResult.status === "error") return false;
    const loaded = listsFromStore(storeResult.data);
    setConfig(configResult.data);
    setForm(formFromConfig(configResult.data.downstream_proxy));
    setMode(loaded.mode);
    setSavedMode(loaded.mode);
    setLists({ whitelist: loaded.whitelist, blacklist: loaded.blacklist });
    setTexts({ whitelist: loaded.whitelist.join(", "), blacklist: loaded.blacklist.join(", ") });
    setSavedList(loaded.mode === "disabled" ? [] : loaded[loaded.mode]);
    if (loaded.mode !== "disabled") setLastActive(loaded.mode);
    return true;
  });

  const saveSettings = async (change: Partial<DownstreamForm>, nextScope: SaveScope, successText?: string) => {
    if (!form || !config || !page.loaded) return;
    const next = { ...form, ...change };
    setForm(next);
    setScope(nextScope);
    const downstream = configFromForm(next);
    try {
      const result = await commands.updateUpstream(downstream);
      if (result.status === "error") {
        toast.error(result.error || "应用外部代理失败");
        setForm(formFromConfig(config.downstream_proxy));
        return;
      }
      const updated = { ...config, downstream_proxy: downstream };
      setConfig(updated);
      useProxyStore.setState({ proxyConfig: updated });
      emit(PROXY_CONFIG_UPDATED_EVENT, updated).catch((e: unknown) => console.error("发送代理配置更新事件失败", e));
      if (successText) toast.success(successText);
    } catch (e) {
      console.error("保存外部代理设置失败", e);
      toast.error(e instanceof Error && e.message ? e.message : "保存外部代理设置失败");
      setForm(formFromConfig(config.downstream_proxy));
    } finally {
      setScope(undefined);
    }
  };

  const listFor = (which: BypassPageMode) => (which === "disabled" ? [] : lists[which]);

  const changeMode = async (next: BypassPageMode) => {
    clearSuccess();
    setError("");
    setMode(next);
    setUpdatingMode(true);
    const list = listFor(next);
    const result = await commands.updateDownstreamList(convertToBackendMode(next, list)).catch(() => ({ status: "error" as const, error: "" }));
    setUpdatingMode(false);
    if (result.status === "error") {
      setMode(savedMode);
      setError("更新外部代理模式失败，请稍后重试。");
      return;
    }
    setSavedMode(next);
    setSavedList(list);
    if (next !== "disabled") setLastActive(next);
    showSuccess(`外部代理规则已切换至${MODE_NAMES[next]}`);
  };

  const saveRules = async () => {
    clearSuccess();
    setError("");
    setSavingRules(true);
    const list = listFor(mode);
    const result = await commands.updateDownstreamList(convertToBackendMode(mode, list)).catch(() => ({ status: "error" as const, error: "" }));
    setSavingRules(false);
    if (result.status === "error") {
      setError("保存失败，请稍后重试。");
      return;
    }
    setSavedMode(mode);
    setSavedList(list);
    showSuccess("外部代理规则已保存");
  };

  const commitPort = (text: string) => {
    const parsed = parsePortInput(text);
    if ("error" in parsed) {
      toast.error(parsed.error);
      return;
    }
    void saveSettings({ port: String(parsed.port) }, "fields", "外部代理端口已更新");
  };

  const enabled = form?.enabled ?? false;
  const currentList = listFor(mode);
  const dirty = mode !== savedMode || !sameList(currentList, savedList);
  const fieldsDisabled = scope === "fields" || !page.loaded;
  const inert = enabled ? undefined : { opacity: 0.5, pointerEvents: "none" as const };

  return (
    <Flex direction="column" gap="3" p="4" data-testid="downstream-proxy-page">
      {page.status === "failed" && <LoadFailed text="加载外部代理规则失败" onRetry={page.retry} />}
      <Card>
        <Flex justify="between" align="center">
          <Flex direction="column">
            <Heading size="3">设置外部代理</Heading>
            <Text size="1" color="gray">Kestrow 的请求将通过此代理转发</Text>
          </Flex>
          <Switch
            checked={enabled}
            disabled={!form || scope === "main"}
            onCheckedChange={(on) => void saveSettings({ enabled: on }, "main", on ? "已开启外部代理" : "已关闭外部代理")}
            data-testid="downstream-enabled"
          />
        </Flex>
      </Card>
      {form && enabled && (
        <Card>
          <Flex direction="column" gap="2">
            <SegmentedControl.Root value={form.mode} onValueChange={(value) => void saveSettings({ mode: value as DownstreamForm["mode"] }, "fields")}>
              <SegmentedControl.Item value="http">HTTP</SegmentedControl.Item>
              <SegmentedControl.Item value="socks5">SOCKS5</SegmentedControl.Item>
            </SegmentedControl.Root>
            <CommitField label="代理主机" placeholder="127.0.0.1" value={form.host} disabled={fieldsDisabled} onCommit={(text) => void saveSettings({ host: text.trim() }, "fields")} />
            <CommitField label="端口" placeholder="7890" value={form.port} disabled={fieldsDisabled} onCommit={commitPort} />
            <CommitField label="用户名（可选）" placeholder="username" value={form.username} disabled={fieldsDisabled} onCommit={(text) => void saveSettings({ username: text }, "fields")} />
            <CommitField label="密码（可选）" placeholder="password" type="password" value={form.password} disabled={fieldsDisabled} onCommit={(text) => void saveSettings({ password: text }, "fields")} />
            {form.mode === "http" && (
              <Text as="label" size="1">
                <Flex gap="2" align="center">
                  <Switch
                    size="1"
                    checked={form.tlsInsecure}
                    disabled={fieldsDisabled}
                    onCheckedChange={(on) => void saveSettings({ tlsInsecure: on }, "fields")}
                    data-testid="downstream-tls-insecure"
                  />
                  跳过外部代理的证书校验（不安全）
                </Flex>
              </Text>
            )}
          </Flex>
        </Card>
      )}
      <Card style={inert}>
        <Flex justify="between" align="center">
          <Flex direction="column">
            <Text weight="bold" size="2">强制使用外部代理接管 DNS 解析</Text>
            <Text size="1" color="gray">开启后将跳过本地 DNS 解析与 DNS 配置命中规则，全部交给外部代理处理。</Text>
          </Flex>
          <Switch
            checked={form?.forceDownstreamDns ?? false}
            disabled={!enabled || scope === "dns"}
            onCheckedChange={(on) => void saveSettings({ forceDownstreamDns: on }, "dns", on ? "已启用外部代理 DNS 接管" : "已关闭外部代理 DNS 接管")}
          />
        </Flex>
      </Card>
      <Card style={inert}>
        <Flex direction="column" gap="2">
          <Flex justify="between" align="center">
            <Flex direction="column">
              <Text weight="bold" size="2">外部代理规则</Text>
              <Text size="1" color="gray">支持允许名单/绕过名单，两者互斥。</Text>
            </Flex>
            <Switch
              checked={mode !== "disabled"}
              disabled={!page.loaded || updatingMode || !enabled}
              onCheckedChange={(on) => void changeMode(on ? lastActive : "disabled")}
            />
          </Flex>
          {mode !== "disabled" && (
            <>
              <SegmentedControl.Root value={mode} onValueChange={(value) => void changeMode(value as BypassPageMode)}>
                <SegmentedControl.Item value="whitelist">允许名单模式</SegmentedControl.Item>
                <SegmentedControl.Item value="blacklist">绕过名单模式</SegmentedControl.Item>
              </SegmentedControl.Root>
              <Text size="1" color="gray">
                {mode === "whitelist"
                  ? "允许名单模式：只有列表中的域名会走外部代理，其它域名直连。"
                  : "绕过名单模式：列表中的域名会跳过外部代理，其它域名走外部代理。"}
              </Text>
            </>
          )}
          <TextArea
            rows={5}
            placeholder={"*.internal.example.test\n10.*.*.*"}
            value={mode === "disabled" ? "" : texts[mode]}
            disabled={!page.loaded || savingRules || mode === "disabled" || !enabled}
            onChange={(event) => {
              if (mode === "disabled") return;
              const text = event.target.value;
              setTexts((current) => ({ ...current, [mode]: text }));
              setLists((current) => ({ ...current, [mode]: parseList(text) }));
            }}
          />
          <Flex justify="between" align="center" gap="2">
            <Text size="1" color="gray">
              {page.status === "loading"
                ? "正在加载规则..."
                : currentList.length > 0
                  ? `当前共 ${currentList.length} 条规则。`
                  : `未配置任何${mode === "whitelist" ? "允许名单" : "绕过名单"}规则。`}
            </Text>
            {success && <Text size="1" color="green">{success}</Text>}
            {error && <Text size="1" color="red">{error}</Text>}
            <Button disabled={!dirty || !page.loaded || savingRules || !enabled} onClick={() => void saveRules()}>
              {savingRules ? "保存中..." : "保存规则"}
            </Button>
          </Flex>
        </Flex>
      </Card>
    </Flex>
  );
}

function CommitField(props: { label: string; placeholder: string; value: string; type?: "password"; disabled: boolean; onCommit(text: string): void }) {
  const [text, setText] = useState(props.value);
  const [shown, setShown] = useState(props.value);
  if (shown !== props.value) {
    setShown(props.value);
    setText(props.value);
  }
  return (
    <Flex direction="column" gap="1">
      <Text size="1">{props.label}</Text>
      <TextField.Root
        size="1"
        type={props.type}
        placeholder={props.placeholder}
        value={text}
        disabled={props.disabled}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => text !== props.value && props.onCommit(text)}
        onKeyDown={(event) => event.key === "Enter" && props.onCommit(text)}
        aria-label={props.label}
      />
    </Flex>
  );
}
