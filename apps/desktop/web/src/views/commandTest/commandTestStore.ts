// The test page's state: results per entry, open groups, typed parameters and the cancel flag of
// "Run All". It lives as long as the page.
import { createStore } from "zustand/vanilla";
import { entryArgs, runAllEntries, type TestEntry, type TestGroup } from "./testGroups";

export interface TestResult {
  status: "running" | "ok" | "error";
  data?: unknown;
  error?: string;
  timeMs?: number;
}

export interface CommandTestState {
  results: Record<string, TestResult>;
  openGroups: Record<string, boolean>;
  paramValues: Record<string, Record<string, string>>;
  toggleGroup(label: string): void;
  setParam(entryName: string, param: string, value: string): void;
  runEntry(entry: TestEntry): Promise<void>;
  runAll(): Promise<void>;
  clear(): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createCommandTestStore(groups: readonly TestGroup[], now: () => number = () => performance.now()) {
  let cancelled = false;
  return createStore<CommandTestState>()((set, get) => {
    const store: CommandTestState = {
      results: {},
      openGroups: {},
      paramValues: {},
      toggleGroup: (label) => set((state) => ({ openGroups: { ...state.openGroups, [label]: !state.openGroups[label] } })),
      setParam: (entryName, param, value) =>
        set((state) => ({ paramValues: { ...state.paramValues, [entryName]: { ...state.paramValues[entryName], [param]: value } } })),
      runEntry: async (entry) => {
        const started = now();
        const put = (result: TestResult) => set((state) => ({ results: { ...state.results, [entry.name]: result } }));
        put({ status: "running" });
        try {
          const data = await entry.run(entryArgs(entry, get().paramValues[entry.name]));
          put({ status: "ok", data, timeMs: Math.round(now() - started) });
        } catch (error) {
          put({ status: "error", error: errorText(error), timeMs: Math.round(now() - started) });
        }
      },
      runAll: async () => {
        cancelled = false;
        for (const entry of runAllEntries(groups)) {
          if (cancelled) return;
          await get().runEntry(entry);
        }
      },
      clear: () => {
        cancelled = true;
        set({ results: {} });
      },
    };
    return store;
  });
}

export type CommandTestStore = ReturnType<typeof createCommandTestStore>;
