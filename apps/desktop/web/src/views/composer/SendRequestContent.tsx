// The request composer: method, URL, proxy choice and the request's parts above (or beside) the
// answer of the last send.
import { Badge, Button, Flex, Switch, Tabs, Text, TextField } from "@radix-ui/themes";
import { forwardRef, useImperativeHandle, type ReactNode } from "react";
import { Panel, PanelGroup } from "react-resizable-panels";
import { HttpMethodSelect } from "../../components/HttpMethodSelect";
import { KeyValueTable } from "../../components/KeyValueTable";
import { BODY_TYPE_LABELS } from "../../components/keyValueRows";
import { RequestBodyComposer } from "../../components/RequestBodyComposer";
import { useScopedToast } from "../../toast/Toaster";
import { ResizeHandle } from "../sessionDetail/ResizeHandle";
import { BinaryFilePicker } from "./BinaryFilePicker";
import "./composer.css";
import { HeaderKeyValueTable } from "./HeaderKeyValueTable";
import { currentRequestData, enabledHeaders, setQueryRows, setUrlText, type RequestInitialData } from "./requestModel";
import { ResponseView } from "./ResponseView";
import { useComposer } from "./useComposer";

export type RequestResponseLayout = "vertical" | "horizontal";

export interface SendRequestContentProps {
  initialData?: RequestInitialData;
  header?: ReactNode;
  footer?: ReactNode;
  requestResponseLayout?: RequestResponseLayout;
}

export interface SendRequestContentHandle {
  getCurrentRequestData(): RequestInitialData;
}

const PROXY_PLACEHOLDER = "代理地址 (例如: http://user:password@127.0.0.1:8080)";

export const SendRequestContent = forwardRef<SendRequestContentHandle, SendRequestContentProps>(function SendRequestContent(
  { initialData, header, footer, requestResponseLayout = "vertical" },
  ref,
) {
  const toast = useScopedToast();
  const composer = useComposer(initialData, toast);
  const { form, setForm, sending } = composer;
  useImperativeHandle(ref, () => ({ getCurrentRequestData: () => currentRequestData(form) }), [form]);
  const headerCount = Object.keys(enabledHeaders(form.headerRows)).length;
  const direction = requestResponseLayout === "horizontal" ? "horizontal" : "vertical";

  return (
    <Flex direction="column" gap="2" className="composer" data-testid="composer" data-layout={requestResponseLayout}>
      {header}
      <PanelGroup direction={direction} className="composer-split">
        <Panel id="composer-request" order={1} defaultSize={50} minSize={25}>
          <Flex direction="column" gap="2" className="composer-pane">
            <Flex gap="2" align="center">
              <HttpMethodSelect method={form.method} onChange={(method) => setForm({ ...form, method })} testId="composer-method" />
              <TextField.Root
                size="1"
                className="composer-url"
                autoFocus
                placeholder="Enter request URL"
                value={form.urlText}
                data-testid="composer-url"
                onChange={(e) => setForm(setUrlText(form, e.target.value))}
                onKeyDown={(e) => e.key === "Enter" && !sending && void composer.send()}
              />
              <Button size="1" variant="soft" disabled={sending || composer.copying} data-testid="composer-copy-curl" onClick={() => void composer.copyCurl()}>
                Copy as cURL
              </Button>
              {sending ? (
                <Button size="1" color="red" data-testid="composer-cancel" onClick={composer.cancel}>
                  Cancel
                </Button>
              ) : (
                <Button size="1" data-testid="composer-send" onClick={() => void composer.send()}>
                  Send
                </Button>
              )}
            </Flex>
            <Flex gap="2" align="center">
              <Switch size="1" checked={composer.useProxy} onCheckedChange={composer.setUseProxy} data-testid="composer-use-proxy" />
              <Text size="1">使用Kestrow代理请求</Text>
              <Badge size="1" color={composer.useProxy ? "green" : "gray"}>{composer.useProxy ? "已启用" : "已禁用"}</Badge>
              {composer.useProxy && (
                <TextField.Root
                  size="1"
                  className="composer-proxy"
                  placeholder={PROXY_PLACEHOLDER}
                  value={composer.proxyUrl}
                  data-testid="composer-proxy-url"
                  onChange={(e) => composer.setProxyUrl(e.target.value)}
                />
              )}
            </Flex>
            <Tabs.Root defaultValue="params" className="composer-tabs">
              <Tabs.List size="1">
                <Tabs.Trigger value="params">Params</Tabs.Trigger>
                <Tabs.Trigger value="authorization">Authorization</Tabs.Trigger>
                <Tabs.Trigger value="headers" data-testid="composer-headers-tab">
                  Headers{headerCount > 0 && <Badge size="1" ml="1">{headerCount}</Badge>}
                </Tabs.Trigger>
                <Tabs.Trigger value="body" data-testid="composer-body-tab">
                  Body{form.body.bodyType !== "none" && <Badge size="1" ml="1">{BODY_TYPE_LABELS[form.body.bodyType]}</Badge>}
                </Tabs.Trigger>
              </Tabs.List>
              <Tabs.Content value="params" className="composer-tab-content" data-testid="composer-params">
                <KeyValueTable items={form.queryRows} onChange={(rows) => setForm(setQueryRows(form, rows))} />
              </Tabs.Content>
              <Tabs.Content value="authorization" className="composer-tab-content">
                <Text size="1" color="gray">
                  Authorization configuration (e.g., Bearer Token, API Key) - Add via Headers
                </Text>
              </Tabs.Content>
              <Tabs.Content value="headers" className="composer-tab-content" data-testid="composer-headers">
                <HeaderKeyValueTable items={form.headerRows} onChange={(headerRows) => setForm({ ...form, headerRows })} />
              </Tabs.Content>
              <Tabs.Content value="body" className="composer-tab-content">
                <RequestBodyComposer value={form.body} editorHeight={180} onChange={(body) => setForm({ ...form, body })} />
                {form.body.bodyType === "binary" && (
                  <BinaryFilePicker file={form.body.binaryFile} onChange={(binaryFile) => setForm({ ...form, body: { ...form.body, binaryFile } })} />
                )}
              </Tabs.Content>
            </Tabs.Root>
          </Flex>
        </Panel>
        <ResizeHandle direction={direction} />
        <Panel id="composer-response" order={2} defaultSize={50} minSize={25}>
          <div className="composer-pane">
            <ResponseView response={composer.response} sending={sending} serial={composer.responseSerial} />
          </div>
        </Panel>
      </PanelGroup>
      {footer}
    </Flex>
  );
});
