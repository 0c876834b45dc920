export { ApplicationPathDialog } from "./ApplicationPathDialog";
export { buildConnectDoc } from "./buildConnectDoc";
export type { ConnectDoc, ConnectDocSection } from "./connectDoc";
export { ConnectAppsDialog, ConnectAppsDialogHost, openConnectApps } from "./ConnectAppsDialog";
export { ConnectDocDialog } from "./ConnectDocDialog";
export {
  buildProxyConfig,
  COMMAND_CONNECT_APP_OPTIONS,
  CONNECT_APP_CATEGORY_LABEL,
  CONNECT_APP_GROUP_META,
  CONNECT_APP_GROUP_ORDER,
  CONNECT_APP_OPTIONS,
  VISIBLE_CONNECT_APP_OPTIONS,
  type ConnectAppOption,
} from "./connectOptions";
export { launchChromeWithProxy, launchEdgeWithProxy, launchTerminalWithProxy, runOnboardingCurlRequest } from "./launchers";
export { useConnectAppExecutor } from "./useConnectAppExecutor";
