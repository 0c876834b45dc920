// The outlet editors: map remote, map local (file, directory or inline content) and reject.
import { Button, Flex, SegmentedControl, Switch, Text, TextArea } from "@radix-ui/themes";
import { useEffect } from "react";
import { HttpStatusCodeSelect } from "../../../../components/HttpStatusCodeSelect";
import { canPickFilePaths, getCurrentWindow, isDesktopShell, openFileDialog } from "../../../../shell";
import { useScopedToast } from "../../../../toast/Toaster";
import type { ForwardAction, MapRemoteAction, RejectAction } from "../../model/types";
import type { VariableSuggestion } from "../../model/variables";
import { CodeInput } from "./CodeInput";
import { CommitTextField, LiveTextField } from "./CommitFields";
import { FormField } from "../FormField";
import { HeaderMapEditor, MimeTypeCombobox } from "./HeaderMapEditor";
import { UndefinedVariableHint } from "./UndefinedVariableHint";

interface EditorProps<A> {
  action: A;
  onChange(action: A): void;
  readOnly?: boolean;
}

export const DEFAULT_INLINE_CONTENT = '{"Hello": "Kestrow"}';

const SUBTYPES: Array<[string, string]> = [
  ["local_file", "本地文件"],
  ["local_dir", "本地目录"],
  ["content", "静态内容"],
];

export function ForwardEditor({ action, onChange, readOnly, variableSuggestions = [] }: EditorProps<ForwardAction> & { variableSuggestions?: readonly VariableSuggestion[] }) {
  const toast = useScopedToast();
  const subType = action.subType;
  const needsDefaultContent = !readOnly && subType === "content" && (action.content === undefined || action.content === null);
  // Inline content starts as a small example, written at once so that what is shown is saved.
  useEffect(() => {
    if (needsDefaultContent) onChange({ ...action, content: DEFAULT_INLINE_CONTENT });
  }, [needsDefaultContent, action, onChange]);

  const choosePath = async () => {
    if (!isDesktopShell || !canPickFilePaths) {
      toast.error("当前环境不支持系统文件选择器");
      return;
    }
    try {
      const window = getCurrentWindow();
      await window.show();
      await window.setFocus();
      const path = await openFileDialog({ directory: subType === "local_dir" });
      if (path) onChange({ ...action, filePath: path });
    } catch (error) {
      console.error("Failed to open the file chooser", error);
      toast.error("打开文件选择器失败");
    }
  };

  const headers = <HeaderMapEditor label="响应头" value={action.headers} readOnly={readOnly} onChange={(next) => onChange(withOptional(action, "headers", next))} />;
  const pathInput = (placeholder: string, help: string) => (
    <FormField label={subType === "local_dir" ? "目录路径" : "文件路径"} note={help}>
      <Flex gap="2" align="center">
        <div style={{ flex: 1 }}>
          <CodeInput value={action.filePath ?? ""} placeholder={placeholder} variableSuggestions={variableSuggestions} readOnly={readOnly} testId="map-local-path" onChange={(filePath) => onChange({ ...action, filePath })} />
        </div>
        <Button size="1" variant="soft" disabled={readOnly} onClick={() => void choosePath()}>
          选择
        </Button>
      </Flex>
      <UndefinedVariableHint text={action.filePath ?? ""} variableSuggestions={variableSuggestions} />
    </FormField>
  );

  return (
    <Flex direction="column" gap="3" data-testid="forward-editor">
      <SegmentedControl.Root size="1" disabled={readOnly} value={subType} onValueChange={(value) => !readOnly && onChange({ ...action, subType: value })}>
        {SUBTYPES.map(([value, label]) => (
          <SegmentedControl.Item key={value} value={value}>
            {label}
          </SegmentedControl.Item>
        ))}
      </SegmentedControl.Root>
      {subType === "local_file" && (
        <>
          {pathInput("/var/www/static/{path}", "支持变量: $1/$2/$3 或 $var")}
          <Flex gap="3">
            <FormField label="状态码">
              <HttpStatusCodeSelect value={action.statusCode || 200} disabled={readOnly} onChange={(statusCode) => onChange({ ...action, statusCode })} />
            </FormField>
            <FormField label="MIME 类型">
              <MimeTypeCombobox value={action.mimeType ?? ""} readOnly={readOnly} onChange={(mimeType) => onChange(withOptional(action, "mimeType", mimeType || undefined))} />
            </FormField>
          </Flex>
          {headers}
        </>
      )}
      {subType === "local_dir" && (
        <>
          {pathInput("/var/www/static", "自动拼接请求路径，支持变量: $1/$2/$3 或 $var")}
          {headers}
        </>
      )}
      {subType === "content" && (
        <>
          <TextArea
            size="1"
            style={{ height: 180, fontFamily: "var(--code-font-family)" }}
            value={action.content ?? DEFAULT_INLINE_CONTENT}
            readOnly={readOnly}
            spellCheck={false}
            data-testid="map-local-content"
            onChange={(e) => onChange({ ...action, content: e.target.value })}
          />
          {headers}
        </>
      )}
    </Flex>
  );
}

/** Sets an optional field, or removes it when absent. */
function withOptional<A extends object, K extends string>(action: A, key: K, value: unknown): A {
  const next = { ...action } as Record<string, unknown>;
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next as A;
}

export function MapRemoteEditor({ action, onChange, readOnly, variableSuggestions = [] }: EditorProps<MapRemoteAction> & { variableSuggestions?: readonly VariableSuggestion[] }) {
  return (
    <Flex direction="column" gap="3" data-testid="map-remote-editor">
      <FormField label="目标地址">
        <CodeInput
          value={action.target ?? ""}
          placeholder="https://backend.example.com/api/$1"
          enableProtocolSuggestions
          enableDomainSuggestions
          variableSuggestions={variableSuggestions}
          readOnly={readOnly}
          testId="map-remote-target"
          onChange={(target) => onChange({ ...action, target })}
        />
        <UndefinedVariableHint text={action.target ?? ""} variableSuggestions={variableSuggestions} />
      </FormField>
      <Text size="1" weight="medium">
        转发选项
      </Text>
      <Flex align="center" gap="2">
        <Switch size="1" checked={action.followRedirects ?? true} disabled={readOnly} onCheckedChange={(followRedirects) => onChange({ ...action, followRedirects })} />
        <Text size="1">跟随重定向</Text>
      </Flex>
      <FormField label="超时(ms)" note="默认 10000">
        <LiveTextField
          value={String(action.timeoutMs ?? 10000)}
          disabled={readOnly}
          testId="map-remote-timeout"
          onChange={(text) => onChange({ ...action, timeoutMs: Number(text.trim()) || 0 })}
        />
      </FormField>
    </Flex>
  );
}

export function RejectEditor({ action, onChange, readOnly }: EditorProps<RejectAction>) {
  const mode = action.mode ?? "response";
  return (
    <Flex direction="column" gap="3" data-testid="reject-editor">
      <FormField label="拒绝方式">
        <SegmentedControl.Root size="1" disabled={readOnly} value={mode} onValueChange={(value) => !readOnly && onChange({ ...action, mode: value as RejectAction["mode"] })}>
          <SegmentedControl.Item value="response">
            Reject Response
          </SegmentedControl.Item>
          <SegmentedControl.Item value="network_error">
            Network Error
          </SegmentedControl.Item>
        </SegmentedControl.Root>
      </FormField>
      {mode === "response" ? (
        <Flex gap="3">
          <FormField label="状态码">
            <HttpStatusCodeSelect
              value={action.status}
              minCode={400}
              disabled={readOnly}
              testId="reject-status"
              onChange={(code, phrase) => onChange({ ...action, status: code || 403, reason: phrase ?? action.reason })}
            />
          </FormField>
          <FormField label="拒绝原因">
            <CommitTextField value={action.reason ?? ""} placeholder="Forbidden" disabled={readOnly} onCommit={(reason) => onChange(withOptional(action, "reason", reason || undefined))} />
          </FormField>
        </Flex>
      ) : (
        <Text size="1" color="gray">
          当前会直接触发网络错误，不返回 HTTP 状态码，也不会附带拒绝原因。
        </Text>
      )}
    </Flex>
  );
}
