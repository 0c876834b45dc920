// The composer's state and its operations: the form, sending with a token per send so that only
// the latest answer counts, cancelling, and copying as cURL.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../bindings/commands";
import { errorText } from "../../helpers/errorText";
import type { SendRequestResponse } from "../../bindings/types";
import { writeClipboardText } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import type { ToastFunction } from "../../toast/Toaster";
import {
  applyInitialData,
  buildRequest,
  createCurlCommand,
  defaultProxyUrl,
  initialComposerForm,
  proxyForSend,
  type BuiltRequest,
  type ComposerForm,
  type RequestInitialData,
} from "./requestModel";

export function useComposer(initialData: RequestInitialData | undefined, toast: ToastFunction) {
  const [form, setForm] = useState<ComposerForm>(() => (initialData ? applyInitialData(initialComposerForm(), initialData) : initialComposerForm()));
  const [response, setResponse] = useState<SendRequestResponse>();
  const [responseSerial, setResponseSerial] = useState(0);
  const [sending, setSending] = useState(false);
  const [copying, setCopying] = useState(false);
  const [useProxy, setUseProxy] = useState(true);
  // The proxy this window knows of; a window of its own learns it once its configuration loads.
  const storeProxyUrl = useProxyStore((s) => defaultProxyUrl(s.proxyConfig?.host, s.proxyConfig?.port ?? s.proxyPort));
  const [proxyUrl, setProxyUrl] = useState(storeProxyUrl);
  const offeredProxyUrl = useRef(storeProxyUrl);
  useEffect(() => {
    // Follows the proxy's address unless the user typed another one.
    const offered = offeredProxyUrl.current;
    offeredProxyUrl.current = storeProxyUrl;
    setProxyUrl((current) => (current === offered ? storeProxyUrl : current));
  }, [storeProxyUrl]);
  const counter = useRef(0);
  const currentToken = useRef<number>(undefined);

  const applied = useRef(initialData);
  useEffect(() => {
    if (!initialData || applied.current === initialData) return;
    applied.current = initialData;
    setForm((current) => applyInitialData(current, initialData));
  }, [initialData]);

  const build = useCallback((): BuiltRequest | undefined => {
    try {
      return buildRequest(form);
    } catch (error) {
      toast.error(errorText(error, "Invalid request"));
      return undefined;
    }
  }, [form, toast]);

  const send = useCallback(async () => {
    const request = build();
    if (!request) return;
    counter.current += 1;
    const token = counter.current;
    currentToken.current = token;
    setSending(true);
    setResponse(undefined);
    try {
      const answer = await commands.sendRequest({
        url: request.url,
        method: request.method,
        headers: request.headers,
        body: request.body || null,
        body_base64: null,
        timeout_secs: null,
        proxy: proxyForSend(useProxy, proxyUrl),
      });
      if (currentToken.current !== token) return;
      if (answer.status === "ok") {
        setResponse(answer.data);
        setResponseSerial(token);
      }
      else toast.error(answer.error || "Request failed");
    } catch (error) {
      if (currentToken.current !== token) return;
      toast.error(errorText(error, "Request failed"));
    } finally {
      if (currentToken.current === token) {
        currentToken.current = undefined;
        setSending(false);
      }
    }
  }, [build, useProxy, proxyUrl, toast]);

  const cancel = useCallback(() => {
    currentToken.current = undefined;
    setSending(false);
    toast.info("请求已取消");
  }, [toast]);

  const copyCurl = useCallback(async () => {
    const request = build();
    if (!request) return;
    setCopying(true);
    try {
      await writeClipboardText(createCurlCommand({ ...request, proxy: proxyForSend(useProxy, proxyUrl) }));
      toast.success("cURL 命令已复制");
    } catch (error) {
      toast.error(errorText(error, "复制 cURL 失败"));
    } finally {
      setCopying(false);
    }
  }, [build, useProxy, proxyUrl, toast]);

  return { form, setForm, response, responseSerial, sending, copying, useProxy, setUseProxy, proxyUrl, setProxyUrl, send, cancel, copyCurl };
}
