import { lazy, Suspense, useEffect } from "react";
import { HashRouter, Route, Routes } from "react-router-dom";
import { ExitConfirmDialog } from "./components/ExitConfirmDialog";
import { useThemeSwitcher } from "./preferences/themeSwitcher";
import { currentLabel, getCurrentWindow, isDesktopShell, osType, platform } from "./shell";
import { BreakpointDialogHost } from "./views/breakpoints/BreakpointDialogHost";
import { useBreakpointEvents } from "./views/breakpoints/useBreakpointEvents";
import { OnboardingGate } from "./views/onboarding/OnboardingGate";
import { RequestActionDialogs } from "./views/sessionActions/RequestActionDialogs";
import { RouteWindowTitle, UnknownRoute } from "./windows/RouteFrame";

// Each window loads only its own view: the heavy routes are separate chunks, loaded on demand.
const Home = lazy(() => import("./views/home/Home").then((m) => ({ default: m.Home })));
const Settings = lazy(() => import("./views/settings/Settings").then((m) => ({ default: m.Settings })));
const RulesPage = lazy(() =>
  import("./views/rules/components/RulesDialog").then((m) => ({ default: m.RulesPage })),
);

const MobileTestPage = lazy(() =>
  import("./views/commandTest/MobileTestPage").then((m) => ({ default: m.MobileTestPage })),
);
const ToolWorkbenchWindow = lazy(() =>
  import("./views/tools/ToolWorkbenchWindow").then((m) => ({ default: m.ToolWorkbenchWindow })),
);

const SendRequestWindow = lazy(() =>
  import("./views/composer/SendRequestWindow").then((m) => ({ default: m.SendRequestWindow })),
);
const DetachedRequest = lazy(() =>
  import("./views/composer/DetachedRequest").then((m) => ({ default: m.DetachedRequest })),
);
const BreakpointWindow = lazy(() =>
  import("./views/breakpoints/BreakpointWindow").then((m) => ({ default: m.BreakpointWindow })),
);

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

  if (phone)
    return (
      <Suspense fallback={null}>
        <MobileTestPage />
      </Suspense>
    );

  return (
    <>
      <RequestActionDialogs />
      <ExitConfirmDialog />
      {currentLabel() === "main" && <BreakpointDialogHost />}
      <HashRouter>
        <RouteWindowTitle />
        <OnboardingGate />
        <Suspense fallback={null}>
          <Routes>
            <Route path="/" element={<Home />} />
            <Route path="/settings" element={<Settings />} />
            <Route path="/request" element={<SendRequestWindow />} />
            <Route path="/request/:requestId/detach" element={<DetachedRequest />} />
            <Route path="/tools/:toolId" element={<ToolWorkbenchWindow />} />
            <Route path="/breakpoints" element={<BreakpointWindow />} />
            <Route path="/bypass-rules" element={<RulesPage />} />
            <Route path="/mobile-test" element={<MobileTestPage />} />
            <Route path="*" element={<UnknownRoute />} />
          </Routes>
        </Suspense>
      </HashRouter>
    </>
  );
}
