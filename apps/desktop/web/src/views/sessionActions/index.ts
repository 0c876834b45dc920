// What other views (the table's menu, the command palette) use of the session actions.
export { useRequestActionStore } from "./requestActionStore";
export { SessionContextMenu } from "./SessionContextMenu";
export { RequestActionDialogs } from "./RequestActionDialogs";
export {
  addQuickRule,
  addSessionHostToBypass,
  buildSessionCurl,
  copySessionAsCurl,
  copySessionAsJson,
  copySessionAsRaw,
  copySessionUrl,
  currentSession,
  deleteSessionById,
  editSessionRequest,
  retrySession,
  updateSessionMarks,
} from "./sessionActions";
export { executeRequestRetry, assertRetryOptions, buildRetryRequestParams, createTemporaryBreakpointRule } from "./retry";
export { copyText } from "./clipboard";
