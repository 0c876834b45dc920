import "./tools.css";
import { ExternalLinkIcon } from "@radix-ui/react-icons";
import { Box, Button, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { CodeSnippetTool } from "./CodeSnippetTool";
import { DiffTool } from "./DiffTool";
import { JsonPreviewTool } from "./JsonPreviewTool";
import { JsonToTsTool } from "./JsonToTsTool";
import { QrCodeTool } from "./QrCodeTool";
import { text } from "./toolPayload";
import { getToolWorkbenchMeta, type ToolPayload } from "./toolMeta";

export interface ToolWorkbenchContentProps {
  toolId: string;
  payload?: ToolPayload;
  canDetach?: boolean;
  onOpenInWindow?(state: ToolPayload): void;
}

const EMPTY: ToolPayload = {};

function ToolBody({ toolId, payload, report }: { toolId: string; payload: ToolPayload; report(state: ToolPayload): void }) {
  switch (toolId) {
    case "qr-code":
      return <QrCodeTool initialUrl={text(payload, "url")} onUrlChange={(url) => report({ url })} />;
    case "code-snippet":
      return (
        <CodeSnippetTool
          initialCurl={text(payload, "curl")}
          initialLanguage={text(payload, "language")}
          onStateChange={(state) => report({ ...state })}
        />
      );
    case "diff-text":
      return (
        <DiffTool
          initialOriginal={text(payload, "original")}
          initialModified={text(payload, "modified")}
          initialLanguage={text(payload, "language")}
          onStateChange={(state) => report({ ...state })}
        />
      );
    case "json-preview":
      return <JsonPreviewTool initialJson={text(payload, "json")} onJsonChange={(json) => report({ json })} />;
    case "json-to-ts":
      return <JsonToTsTool initialJson={text(payload, "json")} onJsonChange={(json) => report({ json })} />;
    default:
      return <Text color="gray">未知工具：{toolId}</Text>;
  }
}

/** A tool with its header; it keeps the tool's latest state so the tool can move into a window. */
export function ToolWorkbenchContent({ toolId, payload = EMPTY, canDetach = false, onOpenInWindow }: ToolWorkbenchContentProps) {
  const meta = getToolWorkbenchMeta(toolId);
  const [state, setState] = useState<ToolPayload>(payload);
  useEffect(() => setState(payload), [payload]);
  const Icon = meta?.icon;

  return (
    <Flex direction="column" gap="3" height="100%" data-testid="tool-workbench" data-tool={toolId}>
      <Flex align="center" gap="3" className="tool-header">
        {Icon && <Icon />}
        <Box flexGrow="1">
          <Heading size="3">{meta?.title ?? toolId}</Heading>
          {meta && <Text size="2" color="gray">{meta.description}</Text>}
        </Box>
        {canDetach && onOpenInWindow && (
          <Button variant="soft" onClick={() => onOpenInWindow(state)}>
            <ExternalLinkIcon />
            在新窗口打开
          </Button>
        )}
      </Flex>
      <Box flexGrow="1" minHeight="0">
        <ToolBody toolId={toolId} payload={payload} report={setState} />
      </Box>
    </Flex>
  );
}
