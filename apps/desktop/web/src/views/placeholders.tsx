// Windows whose views come later; each shows its frame so navigation works end to end.
import { useParams } from "react-router-dom";
import { Frame } from "./Frame";

export function SendRequestWindow() {
  return <Frame title="Request Tool" testId="view-send-request" />;
}

export function DetachedRequest() {
  const { requestId } = useParams();
  return <Frame title={`Request ${requestId ?? ""}`.trim()} testId="view-detached-request" />;
}

export { RequestActionDialogs } from "./sessionActions/RequestActionDialogs";
