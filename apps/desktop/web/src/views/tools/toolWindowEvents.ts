export const TOOL_WORKBENCH_READY_EVENT = "tool-workbench-ready";
export const TOOL_WORKBENCH_INITIAL_EVENT = "tool-workbench-initial";
