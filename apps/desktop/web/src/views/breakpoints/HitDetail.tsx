// The selected hit: its summary, the redirect that raised it, and the editable first line,
// headers and body, with the decision button.
import { Badge, Box, Flex, Heading, Select, Text, TextField } from "@radix-ui/themes";
import { useState } from "react";
import { commands, type BreakpointHitEvent } from "../../bindings";
import { BodyEditor, CodeViewer, HexViewerComponent } from "../bodyViewers";
import { BreakpointActionButton } from "./BreakpointActionButton";
import { buildBreakpointDecision, type BreakpointAction } from "./decision";
import { getStageUiMeta, methodChoices, resolveRequestSummary } from "./hitModel";
import { useHitEdits, type BodyState } from "./useHitEdits";

function Section({ title, children, testId }: { title: string; children: React.ReactNode; testId?: string }) {
  return (
    <Box className="bp-section" data-testid={testId}>
      <Text as="div" size="1" weight="bold" color="gray" className="bp-section-title">{title}</Text>
      {children}
    </Box>
  );
}

function BodyField({ body, onChange }: { body: BodyState; onChange(text: string): void }) {
  if (body.kind === "binary") {
    if (body.bytes && body.bytes.length > 0)
      return (
        <Flex direction="column" gap="1" className="bp-body">
          <Text size="1" color="gray">当前为二进制内容，暂不支持编辑，仅支持查看。</Text>
          <HexViewerComponent data={body.bytes} />
        </Flex>
      );
    return <Text size="1" color="gray" className="bp-body-note">{body.loading ? "加载中..." : "未捕获到二进制 Body"}</Text>;
  }
  return (
    <Box className="bp-body" data-testid="bp-body-editor">
      {body.loading ? <CodeViewer code="加载中..." language="text" /> : <BodyEditor value={body.text} onChange={onChange} language="text" />}
    </Box>
  );
}

export function HitDetail({ hit }: { hit: BreakpointHitEvent }) {
  const { edits, body, setField, setBodyText } = useHitEdits(hit);
  const [submitting, setSubmitting] = useState(false);
  const meta = getStageUiMeta(hit.stage);
  const request = hit.stage === "request";
  const summary = resolveRequestSummary(hit);
  const redirect = request ? hit.redirect_context : null;

  const decide = async (action: BreakpointAction) => {
    setSubmitting(true);
    try {
      const result = await commands.resolveBreakpoint(buildBreakpointDecision(hit, action, edits));
      if (result.status !== "ok") console.error("提交断点决策失败:", result.error);
    } catch (error) {
      console.error("提交断点决策失败:", error);
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <Flex direction="column" gap="3" className="bp-detail" data-testid="bp-detail" data-hit-id={hit.hit_id}>
      <Box className="bp-panel" data-accent-color={meta.accent}>
        <Flex justify="between" align="start" gap="3">
          <Box minWidth="0">
            <Flex gap="2" align="center" wrap="wrap">
              <Heading size="3">{meta.title || "断点详情"}</Heading>
              <Badge color={meta.accent}>{request ? "请求阶段" : "响应阶段"}</Badge>
              {redirect && <Badge color="amber">重定向链路</Badge>}
            </Flex>
            <Text as="div" size="1" color="gray">{meta.subtitle}</Text>
          </Box>
          <BreakpointActionButton
            isSubmitting={submitting}
            onAction={(action) => void decide(action)}
            accentColor={meta.accent}
          />
        </Flex>
        <Text as="div" size="1" className="bp-url" data-testid="bp-url">
          <Text weight="bold">URL </Text>
          {summary.url || hit.rule_name || hit.rule_id}
        </Text>
        <Flex gap="4" className="bp-facts">
          <Text size="1"><Text color="gray">Rule </Text>{hit.rule_name || hit.rule_id}</Text>
          <Text size="1"><Text color="gray">Method </Text>{summary.method || "-"}</Text>
          <Text size="1"><Text color="gray">Timeout </Text>{hit.timeout_sec}s</Text>
        </Flex>
      </Box>

      {redirect && (
        <Box className="bp-panel" data-testid="bp-redirect">
          <Text as="div" size="2" weight="bold">由上一跳重定向触发的请求断点</Text>
          <Text as="div" size="1">由上一跳 {redirect.status_code} 响应的重定向触发，下一跳目标为:</Text>
          <Text as="div" size="1" className="bp-mono">{redirect.location}</Text>
          <Text as="div" size="1" color="gray">来源 URL: {redirect.source_url} · Hop {redirect.hop_index}</Text>
        </Box>
      )}

      <Section title={request ? "请求行（可编辑）" : "响应行（可编辑）"}>
        {request ? (
          <Flex gap="2">
            <Select.Root value={edits.method.trim().toUpperCase() || "GET"} onValueChange={(value) => setField("method", value)}>
              <Select.Trigger placeholder="Method" data-testid="bp-method" className="bp-method" />
              <Select.Content>
                {methodChoices(edits.method).map((method) => (
                  <Select.Item key={method} value={method}>{method}</Select.Item>
                ))}
              </Select.Content>
            </Select.Root>
            <TextField.Root className="bp-grow" placeholder="URL" value={edits.url} data-testid="bp-url-input" onChange={(event) => setField("url", event.target.value)} />
          </Flex>
        ) : (
          <Flex gap="2">
            <TextField.Root placeholder="Status Code" value={edits.status} data-testid="bp-status" onChange={(event) => setField("status", event.target.value)} />
            <TextField.Root className="bp-grow" placeholder="Status Message" value={edits.statusMessage} data-testid="bp-status-message" onChange={(event) => setField("statusMessage", event.target.value)} />
          </Flex>
        )}
      </Section>

      <Section title={request ? "请求头 Headers（可编辑）" : "响应头 Headers（可编辑）"} testId="bp-headers">
        <Box className="bp-headers-editor">
          <CodeViewer code={edits.headers} language="text" readOnly={false} onChange={(text) => setField("headers", text)} />
        </Box>
      </Section>

      <Section title={request ? "请求体 Body（Raw）" : "响应体 Body（Raw）"} testId="bp-body">
        <BodyField body={body} onChange={setBodyText} />
      </Section>
    </Flex>
  );
}
