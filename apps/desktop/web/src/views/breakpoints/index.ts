// The breakpoint window: the store of waiting hits, its subscription, and the window's views.
export { BreakpointDialogHost } from "./BreakpointDialogHost";
export { BreakpointWindow } from "./BreakpointWindow";
export { buildBreakpointSessionMap } from "./hitModel";
export { selectedHit, useBreakpointStore } from "./breakpointStore";
export { useBreakpointEvents } from "./useBreakpointEvents";
