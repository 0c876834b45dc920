import type { KeyValueStore } from "../../src/shell/keyValueStore";

/** A key-value store in memory, with a switch that makes writes fail. */
export function memoryStore(initial: Record<string, unknown> = {}) {
  const data = new Map(Object.entries(initial));
  const state = { failWrites: false, saves: 0 };
  const store: KeyValueStore = {
    path: "kestrow.dat",
    get: async <T>(key: string) => data.get(key) as T | undefined,
    set: async (key, value) => {
      if (state.failWrites) throw new Error("disk full");
      data.set(key, value);
    },
    delete: async (key) => {
      data.delete(key);
    },
    save: async () => {
      state.saves += 1;
    },
    onKeyChange: () => () => {},
  };
  return { store, data, state };
}
