import "@radix-ui/themes/styles.css";
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { I18nProvider } from "./i18n/I18nProvider";
import { PreferencesProvider } from "./preferences/PreferencesProvider";
import { currentLabel, getBridge, isDesktopShell } from "./shell";
import { TOAST_DURATION_MS, Toaster } from "./toast/Toaster";

// The launch address carries the access token once; the server has answered with its cookie by
// now, so the token leaves the address bar (and the history) before anything can copy it.
function dropLaunchToken(): void {
  const url = new URL(window.location.href);
  if (!url.searchParams.has("token")) return;
  url.searchParams.delete("token");
  window.history.replaceState(window.history.state, "", url.toString());
}

dropLaunchToken();
currentLabel();
if (isDesktopShell) getBridge().connect();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PreferencesProvider>
      <I18nProvider>
        <Toaster position="bottom-center" duration={TOAST_DURATION_MS} />
        <App />
      </I18nProvider>
    </PreferencesProvider>
  </StrictMode>,
);
