export { commands, type Commands } from "./commands";
export { callCommand, type Result } from "./envelope";
export * from "./types";
export type * from "./generated";
export { getNetworkInfo, type InterfaceNetworkInfo } from "./networkInfo";

import { commands } from "./commands";
/** The module object views may load on demand. */
export const bindings = { commands };

/** Views hide their debugging controls when this is set. */
export const isProduction = true;
export { subscribeChannel, type Subscription } from "./channels";
