// The shell's key-value store (a JSON file kept natively, such as "kestrow.dat").
//
// ADAPTER POINT: the native side does not yet expose the store under a fixed contract, so
// every store operation goes through the commands named in KV_COMMANDS below, each with
// {path, key?, value?}. When the interface server settles on other names or messages,
// change this table (or kvBackend) and nothing else.
import { invoke, listen, emit } from "./bridgeInstance";

export const KV_COMMANDS = {
  get: "kv_get", // {path, key} -> value or null when absent
  set: "kv_set", // {path, key, value} -> nothing
  delete: "kv_delete", // {path, key} -> nothing
  save: "kv_save", // {path} -> nothing (writes the file)
} as const;

/** The event a store broadcasts after one of its keys changed, so other windows' handles notify. */
export const KV_CHANGED_EVENT = "kv:changed";

export interface KeyValueBackend {
  get(path: string, key: string): Promise<unknown>;
  set(path: string, key: string, value: unknown): Promise<void>;
  delete(path: string, key: string): Promise<void>;
  save(path: string): Promise<void>;
}

export const kvBackend: KeyValueBackend = {
  get: (path, key) => invoke(KV_COMMANDS.get, { path, key }),
  set: async (path, key, value) => {
    await invoke(KV_COMMANDS.set, { path, key, value });
  },
  delete: async (path, key) => {
    await invoke(KV_COMMANDS.delete, { path, key });
  },
  save: async (path) => {
    await invoke(KV_COMMANDS.save, { path });
  },
};

export interface KeyValueStore {
  readonly path: string;
  /** The value, or undefined when the key is absent. */
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
  /** Calls back with the new value (undefined when deleted) whenever the key changes. */
  onKeyChange<T = unknown>(key: string, handler: (value: T | undefined) => void): () => void;
}

interface ChangedPayload {
  path: string;
  key: string;
  value?: unknown;
  deleted?: boolean;
}

export function openKeyValueStore(path: string, backend: KeyValueBackend = kvBackend): KeyValueStore {
  const handlers = new Map<string, Set<(value: unknown) => void>>();
  const notify = (key: string, value: unknown) => {
    for (const handler of handlers.get(key) ?? []) handler(value);
  };
  // Changes made by other windows' handles reach this one through the broadcast.
  listen<ChangedPayload>(KV_CHANGED_EVENT, ({ payload }) => {
    if (payload?.path === path) notify(payload.key, payload.deleted ? undefined : payload.value);
  });

  return {
    path,
    async get<T>(key: string) {
      const value = await backend.get(path, key);
      return (value === null ? undefined : value) as T | undefined;
    },
    async set(key, value) {
      await backend.set(path, key, value);
      emit(KV_CHANGED_EVENT, { path, key, value } satisfies ChangedPayload);
    },
    async delete(key) {
      await backend.delete(path, key);
      emit(KV_CHANGED_EVENT, { path, key, deleted: true } satisfies ChangedPayload);
    },
    save: () => backend.save(path),
    onKeyChange<T>(key: string, handler: (value: T | undefined) => void) {
      let set = handlers.get(key);
      if (!set) {
        set = new Set();
        handlers.set(key, set);
      }
      const wrapped = handler as (value: unknown) => void;
      set.add(wrapped);
      return () => set.delete(wrapped);
    },
  };
}
