import { Button, Flex, Text } from "@radix-ui/themes";
import { commands } from "../../bindings/commands";
import { useProxyStore } from "../../stores/proxyStore";
import { useSessionStore } from "../../stores/sessionStore";

async function captureInBrowser(host: string, port: number): Promise<void> {
  try {
    const browsers = await commands.getAvailableBrowsers();
    if (browsers.status !== "ok" || !browsers.data.chrome) return;
    const proxyHost = host === "0.0.0.0" ? "127.0.0.1" : host;
    await commands.launchChrome({ profile: "default", proxy_server: `${proxyHost}:${port}`, mode: null, close_confirmed: null, url: null });
  } catch (error) {
    console.error("打开 Chrome 失败:", error);
  }
}

/** What the table shows without rows: filters to reset, a paused proxy to resume, or the wait. */
export function EmptyState({ filtered }: { filtered: boolean }) {
  const paused = useProxyStore((s) => s.isProxyPaused);
  const running = useProxyStore((s) => s.isProxyRunning);
  const host = useProxyStore((s) => s.proxyHost);
  const port = useProxyStore((s) => s.proxyPort);
  // Without its core Kestrow can start no proxy (the toolbar says why).
  const startable = useProxyStore((s) => s.coreFailure === undefined);

  let content;
  if (filtered) {
    content = (
      <>
        <Text color="gray">当前过滤条件下暂无请求记录</Text>
        <Button
          size="1"
          variant="soft"
          onClick={() => {
            useSessionStore.getState().clearAllFilters();
            useSessionStore.getState().setViewMode("all");
          }}
        >
          重置过滤条件
        </Button>
      </>
    );
  } else if (paused) {
    content = (
      <>
        <Text color="gray">代理已暂停，当前不记录请求</Text>
        <Button size="1" data-testid="resume-proxy" onClick={() => void useProxyStore.getState().resumeProxy()}>
          开启代理
        </Button>
      </>
    );
  } else {
    content = (
      <>
        <Text color="gray">正在等待请求...</Text>
        {running ? (
          <Button size="1" variant="ghost" onClick={() => void captureInBrowser(host, port)}>
            去浏览器中捕获请求
          </Button>
        ) : (
          startable && (
            <Button size="1" onClick={() => void useProxyStore.getState().startProxy()}>
              启动代理
            </Button>
          )
        )}
      </>
    );
  }
  return (
    <Flex direction="column" align="center" justify="center" gap="3" py="9" data-testid="session-table-empty" data-paused={paused}>
      {content}
    </Flex>
  );
}
