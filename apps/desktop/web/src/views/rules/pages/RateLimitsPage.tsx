// Global transfer speed limits of whole requests and responses.
import { Box, Button, Callout, Card, Flex, Grid, Heading, Text, TextField } from "@radix-ui/themes";
import { useEffect, useRef } from "react";
import { useScopedToast } from "../../../toast/Toaster";
import type { RateLimitStoreConfig, SpeedLimit } from "../model/types";
import { useRulesStore } from "../rulesStore";
import { LoadFailed, usePageLoad } from "./usePageLoad";

type Direction = "requestSpeed" | "responseSpeed";

export const RATE_PRESETS: Array<{ name: string; value: number | undefined }> = [
  { name: "不限速", value: undefined },
  { name: "低速 (1 Mbps)", value: 1000 },
  { name: "中速 (5 Mbps)", value: 5000 },
  { name: "高速 (10 Mbps)", value: 10000 },
  { name: "模拟 3G", value: 384 },
  { name: "模拟 4G", value: 10000 },
];

/** The whole number the text starts with, 0 when none. */
export const leadingInteger = (text: string) => {
  const match = /^\s*(\d+)/.exec(text);
  return match ? Number.parseInt(match[1]!, 10) : 0;
};

export function RateLimitsPage() {
  const toast = useScopedToast();
  const rateLimits = useRulesStore((state) => state.rateLimits);
  const page = usePageLoad(() => useRulesStore.getState().loadRateLimits());
  const wroteBack = useRef(false);

  useEffect(() => {
    // The loaded values go back once, so the native side holds them in its own normal form.
    if (!page.loaded || wroteBack.current) return;
    wroteBack.current = true;
    void useRulesStore.getState().setRateLimits(useRulesStore.getState().rateLimits);
  }, [page.loaded]);

  const change = (next: RateLimitStoreConfig) => {
    if (!page.loaded) return;
    useRulesStore.setState({ rateLimits: next });
    void useRulesStore.getState().setRateLimits(next);
  };

  const setField = (direction: Direction, field: keyof SpeedLimit, text: string) => {
    const current = rateLimits[direction] ?? { max: 0 };
    change({ ...rateLimits, [direction]: { ...current, max: current.max ?? 0, [field]: leadingInteger(text) } });
  };

  const card = (direction: Direction, title: string, hint: string, placeholders: [string, string]) => {
    const limit = rateLimits[direction];
    const max = limit?.max ?? 0;
    const burst = limit?.burst ?? 0;
    return (
      <Card>
        <Heading size="3">{title}</Heading>
        <Text size="1" color="gray">{hint}</Text>
        <Grid columns="2" gap="3" mt="2">
          <Box>
            <Text size="1">最大速率 (kbps)</Text>
            <TextField.Root type="number" size="1" placeholder={placeholders[0]} value={max ? String(max) : ""} disabled={!page.loaded} onChange={(e) => setField(direction, "max", e.target.value)} aria-label={`${title} 最大速率`} />
            <Text size="1" color="gray">稳定状态下的最大整包传输速率</Text>
          </Box>
          <Box>
            <Text size="1">突发速率 (kbps)</Text>
            <TextField.Root type="number" size="1" placeholder={placeholders[1]} value={burst ? String(burst) : ""} disabled={!page.loaded} onChange={(e) => setField(direction, "burst", e.target.value)} aria-label={`${title} 突发速率`} />
            <Text size="1" color="gray">允许的短时整包突发传输速率</Text>
          </Box>
        </Grid>
        <Flex direction="column" mt="2" gap="1">
          <Text size="1">当前配置 {max} / {burst} kbps</Text>
          <Box style={{ height: 4, background: "var(--gray-4)" }}>
            <Box style={{ height: 4, width: `${Math.min(max / 100, 100)}%`, background: "var(--accent-9)" }} />
          </Box>
        </Flex>
      </Card>
    );
  };

  return (
    <Flex direction="column" gap="3" p="4" data-testid="rate-limits-page">
      <Heading size="4">速率限制</Heading>
      <Text size="1" color="gray">配置全局传输速率限制</Text>
      {page.status === "failed" && <LoadFailed text="加载速率限制失败" onRetry={page.retry} />}
      <Callout.Root size="1">
        <Callout.Text>全局速率限制将应用于所有未指定速率限制的规则。 规则级速率限制优先于全局配置。限速作用于整个 HTTP 请求/响应包，包括 headers 和 body。</Callout.Text>
      </Callout.Root>
      {card("requestSpeed", "请求速率限制", "限制代理发送到上游的整个 HTTP 请求包速度", ["1000", "2000"])}
      {card("responseSpeed", "响应速率限制", "限制代理返回给客户端的整个 HTTP 响应包速度", ["5000", "10000"])}
      <Text weight="bold" size="2">快速预设</Text>
      <Flex gap="2" wrap="wrap">
        {RATE_PRESETS.map((preset) => (
          <Button key={preset.name} size="1" variant="soft" disabled={!page.loaded} onClick={() => {
            const speed = preset.value === undefined ? undefined : { max: preset.value, burst: preset.value * 2 };
            change({ ...rateLimits, requestSpeed: speed, responseSpeed: speed });
            toast.success(`已应用预设: ${preset.name}`);
          }}>
            {preset.name}
          </Button>
        ))}
      </Flex>
    </Flex>
  );
}
