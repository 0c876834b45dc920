import { Button, Flex, Text } from "@radix-ui/themes";
import { useEffect, useMemo, useState } from "react";
import { useScopedToast } from "../../toast/Toaster";
import { CodeViewer } from "../bodyViewers/CodeViewer";
import { copyWithToast } from "./copyText";
import { previewJson } from "./jsonTools";

export interface JsonPreviewToolProps {
  initialJson?: string;
  onJsonChange?(json: string): void;
}

export function JsonPreviewTool({ initialJson = "", onJsonChange }: JsonPreviewToolProps) {
  const toast = useScopedToast();
  const [json, setJson] = useState(initialJson);
  useEffect(() => setJson(initialJson), [initialJson]);
  const preview = useMemo(() => previewJson(json), [json]);
  const formatted = preview.kind === "formatted" ? preview.text : "";

  const change = (next: string) => {
    setJson(next);
    onJsonChange?.(next);
  };
  const copy = () => {
    if (formatted) void copyWithToast(toast, formatted, "格式化 JSON 已复制", "复制 JSON 失败");
  };

  return (
    <Flex direction="column" gap="3" height="100%" data-testid="json-preview-tool">
      <Flex align="center" gap="2">
        <Text size="2" color="gray" style={{ flex: 1 }}>左侧输入原始 JSON，右侧实时查看格式化结果或错误提示。</Text>
        <Button variant="soft" disabled={preview.kind === "invalid"} onClick={() => formatted && change(formatted)}>
          格式化
        </Button>
        <Button disabled={preview.kind === "invalid"} onClick={copy}>
          复制格式化 JSON
        </Button>
      </Flex>
      <Flex gap="3" flexGrow="1" className="tool-split">
        <div className="tool-pane" data-testid="json-preview-input">
          <JsonInput value={json} onChange={change} />
        </div>
        <div className="tool-pane" data-testid="json-preview-result">
          {preview.kind === "formatted" && <CodeViewer code={preview.text} language="json" />}
          {preview.kind === "invalid" && (
            <Flex direction="column" gap="1" p="3">
              <Text color="red" weight="medium">JSON 解析失败</Text>
              <Text color="red" size="2">{preview.message}</Text>
            </Flex>
          )}
        </div>
      </Flex>
    </Flex>
  );
}

/** A JSON editor that formats what is pasted into it when that parses. */
export function JsonInput({ value, onChange }: { value: string; onChange(text: string): void }) {
  const onPaste = (event: React.ClipboardEvent) => {
    const pasted = event.clipboardData.getData("text/plain");
    const preview = previewJson(pasted);
    // Only a whole-document paste is reformatted; a paste into existing text stays as typed.
    if (preview.kind !== "formatted" || value.trim()) return;
    event.preventDefault();
    event.stopPropagation();
    onChange(preview.text);
  };
  return (
    <div onPasteCapture={onPaste} style={{ height: "100%" }}>
      <CodeViewer code={value} language="json" readOnly={false} onChange={onChange} />
    </div>
  );
}
