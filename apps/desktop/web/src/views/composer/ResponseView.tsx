// The answer of the last send: status, time and size above, the body in its viewer and the headers.
import { Badge, Flex, Tabs, Text } from "@radix-ui/themes";
import { useMemo, useState } from "react";
import type { SendRequestResponse } from "../../bindings/types";
import { useScopedToast } from "../../toast/Toaster";
import { ActionBar, buildViewTypeOptions, CodeViewer, HttpBodyViewer, inferViewTypeFromContentType, NothingData, type ViewType } from "../bodyViewers";
import { bodyBytes, bodyCopyText, headerLines, prettyJson, sizeInKb } from "./responseModel";
import { writeClipboardText } from "../../shell";

function ResponseSummary({ response, sending }: { response: SendRequestResponse | undefined; sending: boolean }) {
  if (!response) return sending ? <Text size="1" color="gray" data-testid="response-pending">…</Text> : null;
  const ok = response.status >= 200 && response.status <= 299;
  return (
    <Flex gap="2" align="center" data-testid="response-summary">
      <Badge color={ok ? "green" : "red"} data-testid="response-status">
        {response.status} {response.status_text}
      </Badge>
      <Text size="1" color="gray">{response.time}ms</Text>
      <Text size="1" color="gray">{sizeInKb(response.size)} KB</Text>
    </Flex>
  );
}

function ResponseBody({ response, serial }: { response: SendRequestResponse; serial: number }) {
  const toast = useScopedToast();
  const inferred = inferViewTypeFromContentType(response.headers["content-type"] ?? response.headers["Content-Type"]);
  const [chosen, setChosen] = useState<ViewType>();
  const viewType = chosen ?? inferred;
  const bytes = useMemo(() => bodyBytes(response), [response]);
  const copy = async (text: string, done: string, failed: string) => {
    try {
      await writeClipboardText(text);
      toast.success(done);
    } catch {
      toast.error(failed);
    }
  };
  return (
    <Flex direction="column" gap="2" height="100%">
      <ActionBar
        viewType={viewType}
        viewTypes={buildViewTypeOptions(inferred, viewType)}
        onViewTypeChange={setChosen}
        onCopy={() => void copy(bodyCopyText(response), "响应正文已复制", "复制失败")}
        onCopyJson={() => {
          const json = prettyJson(response.body);
          if (json === undefined) toast.error("内容不是有效 JSON");
          else void copy(json, "JSON 已复制", "复制失败");
        }}
      />
      <div className="composer-response-body">
        <HttpBodyViewer id={`composer-response-${serial}`} direction="response" viewType={viewType} body={bytes} bodySize={bytes.length} headers={response.headers} />
      </div>
    </Flex>
  );
}

export function ResponseView({ response, sending, serial }: { response: SendRequestResponse | undefined; sending: boolean; serial: number }) {
  const toast = useScopedToast();
  return (
    <Flex direction="column" gap="2" height="100%" data-testid="composer-response">
      <Flex gap="3" align="center">
        <Text weight="bold">Response</Text>
        <ResponseSummary response={response} sending={sending} />
      </Flex>
      <Tabs.Root defaultValue="body" className="composer-tabs">
        <Tabs.List size="1">
          <Tabs.Trigger value="body">Body</Tabs.Trigger>
          <Tabs.Trigger value="headers">Headers</Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="body" className="composer-tab-content">
          {response ? (
            <ResponseBody key={serial} response={response} serial={serial} />
          ) : (
            <>
              <ActionBar onCopy={() => toast.info("暂无响应正文")} onCopyJson={() => toast.info("暂无响应正文")} />
              <NothingData message="发送请求后在此查看响应" />
            </>
          )}
        </Tabs.Content>
        <Tabs.Content value="headers" className="composer-tab-content">
          {response ? <CodeViewer code={headerLines(response.headers)} language="http" /> : <NothingData message="发送请求后在此查看响应头" />}
        </Tabs.Content>
      </Tabs.Root>
    </Flex>
  );
}
