import { Badge, Button, Card, Flex, Progress, Text } from "@radix-ui/themes";
import { useState } from "react";
import { toast } from "sonner";
import { appVersion, checkForUpdate, relaunch, updateSource, type AvailableUpdate } from "../shell";

/** What a check says when this build has nowhere to fetch updates from: not a failure. */
export const NO_UPDATE_SOURCE = "no update source: 此版本不在应用内获取更新，请通过安装它的方式升级";

type Phase = "idle" | "checking" | "downloading" | "ready";

/** The version card of the settings window: checks only when asked. */
export function AutoUpdateChecker() {
  const [phase, setPhase] = useState<Phase>("idle");
  const [lastChecked, setLastChecked] = useState<Date>();
  const [update, setUpdate] = useState<AvailableUpdate>();
  const [progress, setProgress] = useState(0);

  const check = async () => {
    setPhase("checking");
    const id = toast.loading("正在检查更新...");
    if (!updateSource()) {
      toast.info(NO_UPDATE_SOURCE, { id });
      setPhase("idle");
      return;
    }
    try {
      const found = await checkForUpdate();
      setLastChecked(new Date());
      if (!found) {
        toast.success("当前已是最新版本", { id });
        setPhase("idle");
        return;
      }
      setUpdate(found);
      toast.success(`发现新版本 v${found.version}`, { id });
      toast.loading("正在下载更新...", { id });
      setPhase("downloading");
      let total = 0;
      let received = 0;
      await found.downloadAndInstall((event) => {
        if (event.event === "Started") {
          total = event.data.contentLength ?? 0;
          received = 0;
          setProgress(0);
        } else if (event.event === "Progress") {
          received += event.data.chunkLength;
          if (total > 0) setProgress((received / total) * 100);
        } else {
          setProgress(100);
        }
      });
      setPhase("ready");
      toast.success("更新下载完成，点击按钮重启应用", { id });
    } catch (error) {
      toast.error(`检查更新失败: ${error instanceof Error ? error.message : String(error)}`, { id });
      setPhase("idle");
    }
  };

  const restart = async () => {
    toast.loading("正在重启应用以安装更新...");
    try {
      await relaunch();
    } catch (error) {
      toast.error(`重启失败: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  const busy = phase === "checking" || phase === "downloading";
  return (
    <Card data-testid="update-card">
      <Flex direction="column" gap="2">
        <Text>当前版本: v{appVersion()}</Text>
        {lastChecked && <Text size="1" color="gray">上次检查: {lastChecked.toLocaleString("zh-CN")}</Text>}
        {update && (
          <>
            <Text>发现新版本: v{update.version}</Text>
            {update.date && <Text size="1">发布日期: {update.date}</Text>}
            {update.body && (
              <Text size="1" style={{ whiteSpace: "pre-wrap", maxHeight: 200, overflow: "auto" }}>
                {update.body}
              </Text>
            )}
          </>
        )}
        {(phase === "downloading" || phase === "ready") && (
          <>
            <Text size="1">下载进度: {progress.toFixed(1)}%</Text>
            <Progress value={progress} />
          </>
        )}
        {phase === "ready" && <Badge color="green">更新已就绪</Badge>}
        <Flex>
          {phase === "ready" ? (
            <Button onClick={() => void restart()}>重启并安装更新</Button>
          ) : (
            <Button disabled={busy} onClick={() => void check()}>
              {phase === "checking" ? "检查中..." : phase === "downloading" ? "下载中..." : "检查更新"}
            </Button>
          )}
        </Flex>
      </Flex>
    </Card>
  );
}
