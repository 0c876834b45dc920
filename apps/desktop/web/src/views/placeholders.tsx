// Windows whose views come later; each shows its frame so navigation works end to end.
import { useParams } from "react-router-dom";
import { Frame } from "./Frame";

export function ToolWorkbenchWindow() {
  const { toolId } = useParams();
  return <Frame title={`Tool Workbench${toolId ? ` · ${toolId}` : ""}`} testId="view-tool-workbench" />;
}

export function MobileTestPage() {
  return <Frame title="Command Test" testId="view-mobile-test" />;
}

/** Decides itself where it shows; the onboarding flow fills it. */
export function OnboardingGate() {
  return null;
}

/** The session-action dialogs mounted in every window; the session actions fill it. */
export function RequestActionDialogs() {
  return null;
}
