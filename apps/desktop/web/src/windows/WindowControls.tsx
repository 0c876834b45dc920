import { Cross2Icon, EnterFullScreenIcon, ExitFullScreenIcon } from "@radix-ui/react-icons";
import { Flex, IconButton } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { currentLabel, getCurrentWindow, invoke } from "../shell";

/**
 * Asks the program to quit: it answers with "app-exit-requested" to every window, and the main
 * window's exit confirmation takes it from there.
 */
export async function requestAppExit(): Promise<void> {
  try {
    await invoke<null>("request_exit");
  } catch (error) {
    console.error("请求退出失败:", error);
  }
}

const fullScreenAvailable = () => typeof document !== "undefined" && document.fullscreenEnabled === true;

async function toggleFullScreen(): Promise<void> {
  try {
    if (document.fullscreenElement) await document.exitFullscreen();
    else await document.documentElement.requestFullscreen();
  } catch (error) {
    console.error("切换全屏失败:", error);
  }
}

/**
 * Window buttons for windows drawn without native decorations. A browser tab can neither minimise
 * nor maximise itself: "Maximize" makes the page full screen where the browser allows that and is
 * left out otherwise. "Close" closes a window the interface opened; the main window, which no
 * script may close, asks the program to quit instead.
 */
export function WindowControls({ className, showMaximize = true }: { className?: string; showMaximize?: boolean }) {
  const [fullScreen, setFullScreen] = useState(() => typeof document !== "undefined" && !!document.fullscreenElement);

  useEffect(() => {
    const refresh = () => setFullScreen(!!document.fullscreenElement);
    document.addEventListener("fullscreenchange", refresh);
    return () => document.removeEventListener("fullscreenchange", refresh);
  }, []);

  const main = currentLabel() === "main";
  return (
    <Flex className={className} gap="1" data-no-drag="true">
      {showMaximize && fullScreenAvailable() && (
        <IconButton aria-label={fullScreen ? "Exit Full Screen" : "Maximize"} variant="ghost" color="gray" onClick={() => void toggleFullScreen()}>
          {fullScreen ? <ExitFullScreenIcon /> : <EnterFullScreenIcon />}
        </IconButton>
      )}
      <IconButton
        aria-label="Close"
        title={main ? "退出" : undefined}
        variant="ghost"
        color="gray"
        className="window-close"
        onClick={() => void (main ? requestAppExit() : getCurrentWindow().close())}
      >
        <Cross2Icon />
      </IconButton>
    </Flex>
  );
}
