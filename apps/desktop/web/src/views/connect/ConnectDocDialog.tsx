import { ExclamationTriangleIcon } from "@radix-ui/react-icons";
import { Badge, Box, Button, Callout, Card, Dialog, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect, useRef, useState } from "react";
import { writeClipboardText } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import type { ConnectDoc, ConnectDocCopyItem, ConnectDocSection } from "./connectDoc";
import { copySectionText, terminalPrompts } from "./consoleLines";
import { DocQrCode } from "./DocQrCode";
import "./connect.css";

const COPIED_MS = 1600;
const TONES = new Set(["blue", "green", "amber", "gray"]);
const SECTION_BADGE: Record<ConnectDocSection["type"], string> = {
  steps: "步骤",
  copy: "可复制",
  checklist: "检查项",
  raw: "原始内容",
  note: "说明",
};

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await writeClipboardText(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.error("复制失败:", error);
    }
  };
  return (
    <Button size="1" variant="soft" onClick={() => void copy()}>
      {copied ? "已复制" : "复制"}
    </Button>
  );
}

function ValueView({ item }: { item: ConnectDocCopyItem }) {
  if (!item.display) return <pre className="connect-doc-plain">{item.value}</pre>;
  const lines = item.value.split("\n");
  const prompts = item.display === "terminal" ? terminalPrompts(item.label, item.value) : [];
  return (
    <div className="connect-doc-console" data-display={item.display}>
      <div className="connect-doc-console-caption">{item.display === "terminal" ? "command" : "snippet"}</div>
      {lines.map((line, index) => (
        <div key={index} className="connect-doc-console-line">
          {prompts[index] && <span className="connect-doc-prompt">{prompts[index]}</span>}
          <span>{line}</span>
        </div>
      ))}
    </div>
  );
}

function BadgedItems({ items, badge, color }: { items: readonly string[]; badge: string; color?: "amber" }) {
  return (
    <Flex direction="column" gap="2">
      {items.map((item) => (
        <Flex key={item} gap="2" align="start">
          <Badge size="1" color={color}>
            {badge}
          </Badge>
          <Text size="2">{item}</Text>
        </Flex>
      ))}
    </Flex>
  );
}

function SectionBody({ section }: { section: ConnectDocSection }) {
  switch (section.type) {
    case "checklist":
      return <BadgedItems items={section.items} badge="检查" />;
    case "note":
      return <BadgedItems items={section.items ?? []} badge="提示" color="amber" />;
    case "steps":
      return (
        <Flex direction="column" gap="2">
          {section.items.map((step, index) => (
            <Card key={step.title} size="1">
              <Flex gap="3" justify="between">
                <Box>
                  <Text weight="bold" size="2">
                    {index + 1}. {step.title}
                  </Text>
                  {step.description && <Text as="p" size="2" color="gray">{step.description}</Text>}
                  {step.bullets && (
                    <ul className="connect-doc-bullets">
                      {step.bullets.map((bullet) => (
                        <li key={bullet}>{bullet}</li>
                      ))}
                    </ul>
                  )}
                </Box>
                {step.qrCodeValue && <DocQrCode value={step.qrCodeValue} size={80} label={step.qrCodeLabel} />}
              </Flex>
            </Card>
          ))}
        </Flex>
      );
    case "copy":
      return (
        <div className="connect-doc-copy-grid">
          {section.items.map((item) => (
            <Card key={item.id} size="1" data-testid={`doc-item-${item.id}`}>
              <Flex justify="between" align="center" gap="2">
                <Text weight="bold" size="2">{item.label}</Text>
                <CopyButton text={item.value} />
              </Flex>
              {item.description && <Text as="p" size="1" color="gray">{item.description}</Text>}
              <Flex gap="3" align="start">
                <Box flexGrow="1" minWidth="0">
                  <ValueView item={item} />
                </Box>
                {item.qrCodeValue && <DocQrCode value={item.qrCodeValue} size={120} label={item.qrCodeLabel} />}
              </Flex>
            </Card>
          ))}
        </div>
      );
    case "raw":
      return (
        <Box>
          {section.copyable && (
            <Flex justify="end" mb="2">
              <CopyButton text={section.value} />
            </Flex>
          )}
          <pre className="connect-doc-raw">{section.value}</pre>
        </Box>
      );
  }
}

function Section({ section }: { section: ConnectDocSection }) {
  const tone = TONES.has(section.tone) ? section.tone : "gray";
  return (
    <section className="connect-doc-section" data-tone={tone} data-testid={`doc-section-${section.type}`}>
      <Flex align="center" gap="2" mb="2">
        <Badge color={tone as "blue"}>{SECTION_BADGE[section.type]}</Badge>
        <Heading size="3" style={{ flex: 1 }}>{section.title}</Heading>
        {section.type === "copy" && <CopyButton text={copySectionText(section.items)} />}
      </Flex>
      {section.description && <Text as="p" size="2" color="gray" mb="2">{section.description}</Text>}
      <SectionBody section={section} />
    </section>
  );
}

export interface ConnectDocDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  doc: ConnectDoc | null | undefined;
}

/** While the proxy listens on loopback only, no other device can use the addresses of a guide. */
function LocalOnlyNotice() {
  const localOnly = useProxyStore((s) => s.listenLocalOnly);
  const [busy, setBusy] = useState(false);
  if (!localOnly) return null;
  const listenOnAll = async () => {
    setBusy(true);
    try {
      await useProxyStore.getState().setListenLocalOnly(false);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Callout.Root color="amber" size="1" mb="3" data-testid="doc-local-only">
      <Callout.Icon>
        <ExclamationTriangleIcon />
      </Callout.Icon>
      <Flex direction="column" gap="2" align="start">
        <Callout.Text>代理当前仅监听 127.0.0.1，其他设备无法通过下面的局域网地址连接。</Callout.Text>
        <Button size="1" variant="soft" disabled={busy} onClick={() => void listenOnAll()} data-testid="doc-listen-all">
          {busy ? "切换中..." : "改为监听所有网卡"}
        </Button>
      </Flex>
    </Callout.Root>
  );
}

export function ConnectDocDialog({ open, onOpenChange, doc }: ConnectDocDialogProps) {
  if (!doc) return null;
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content className="connect-doc-dialog" maxWidth="960px" data-testid="connect-doc-dialog" aria-describedby={undefined}>
        <Box className="drag-region connect-doc-header">
          <Flex gap="2" align="center" mb="1">
            <Badge color="gray">{doc.categoryLabel}</Badge>
            {doc.chip && <Badge color="blue">{doc.chip}</Badge>}
          </Flex>
          <Dialog.Title mb="1">{doc.title}</Dialog.Title>
          <Text size="2" color="gray">{doc.summary}</Text>
        </Box>
        {doc.forOtherDevices && <LocalOnlyNotice />}
        <Flex direction="column" gap="3" className="connect-doc-sections">
          {doc.sections.map((section) => (
            <Section key={`${section.type}-${section.title}`} section={section} />
          ))}
        </Flex>
        <Flex justify="end" mt="3">
          <Dialog.Close>
            <Button variant="soft" color="gray">关闭</Button>
          </Dialog.Close>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
