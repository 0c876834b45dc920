import { useEffect } from "react";
import { HashRouter, Route, Routes } from "react-router-dom";
import { ExitConfirmDialog } from "./components/ExitConfirmDialog";
import { useThemeSwitcher } from "./preferences/themeSwitcher";
import { getCurrentWindow, isDesktopShell, osType, platform } from "./shell";
import { Home } from "./views/home/Home";
import {
  BreakpointWindow,
  DetachedRequest,
  MobileTestPage,
  OnboardingGate,
  RequestActionDialogs,
  SendRequestWindow,
  ToolWorkbenchWindow,
} from "./views/placeholders";
import { RulesPage } from "./views/rules/components/RulesDialog";
import { Settings } from "./views/settings/Settings";

/** The breakpoint subscription every window keeps; the breakpoint window fills it. */
function useBreakpointEvents(): void {}

export const WINDOW_BACKGROUND = { dark: "#0b0f14", light: "#edf2f7" } as const;

export function App() {
  useBreakpointEvents();
  const { resolvedTheme } = useThemeSwitcher();
  const phone = platform() === "ios" || platform() === "android";

  useEffect(() => {
    if (!isDesktopShell || phone) return;
    console.log("App mounted");
    void getCurrentWindow().setBackgroundColor(WINDOW_BACKGROUND[resolvedTheme]);
    document.body.classList.add(osType());
  }, [resolvedTheme, phone]);

  if (phone) return <MobileTestPage />;

  return (
    <>
      <RequestActionDialogs />
      <ExitConfirmDialog />
      <HashRouter>
        <OnboardingGate />
        <Routes>
          <Route path="/" element={<Home />} />
          <Route path="/settings" element={<Settings />} />
          <Route path="/request" element={<SendRequestWindow />} />
          <Route path="/request/:requestId/detach" element={<DetachedRequest />} />
          <Route path="/tools/:toolId" element={<ToolWorkbenchWindow />} />
          <Route path="/breakpoints" element={<BreakpointWindow />} />
          <Route path="/bypass-rules" element={<RulesPage />} />
          <Route path="/mobile-test" element={<MobileTestPage />} />
          <Route path="*" element={null} />
        </Routes>
      </HashRouter>
    </>
  );
}
