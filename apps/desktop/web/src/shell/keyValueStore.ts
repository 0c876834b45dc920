// The shell's key-value store: the preference file "kestrow.dat", kept by Kestrow in its
// application data directory. Kestrow serves one such store, through its shell commands
// "plugin:store|get" {key} -> value or null, "plugin:store|set" {key, value},
// "plugin:store|delete" {key} -> whether it was there, "plugin:store|save" (writes the file).
// Changes live in Kestrow's memory until saved, so every window sees a write at once.
import { invoke, listen, emit } from "./bridgeInstance";

export const KV_COMMANDS = {
  get: "plugin:store|get",
  set: "plugin:store|set",
  delete: "plugin:store|delete",
  save: "plugin:store|save",
} as const;

/** The one store file the native side keeps. */
export const NATIVE_STORE_FILE = "kestrow.dat";

/** The event a store broadcasts after one of its keys changed, so every window's handle notifies. */
export const KV_CHANGED_EVENT = "kv:changed";

export interface KeyValueBackend {
  get(path: string, key: string): Promise<unknown>;
  set(path: string, key: string, value: unknown): Promise<void>;
  delete(path: string, key: string): Promise<void>;
  save(path: string): Promise<void>;
}

function nativeStore(path: string): Promise<void> {
  return path === NATIVE_STORE_FILE
    ? Promise.resolve()
    : Promise.reject(`Key-value store ${path} is not available in this shell`);
}

export const kvBackend: KeyValueBackend = {
  get: async (path, key) => {
    await nativeStore(path);
    return invoke(KV_COMMANDS.get, { key });
  },
  set: async (path, key, value) => {
    await nativeStore(path);
    await invoke(KV_COMMANDS.set, { key, value });
  },
  delete: async (path, key) => {
    await nativeStore(path);
    await invoke(KV_COMMANDS.delete, { key });
  },
  save: async (path) => {
    await nativeStore(path);
    await invoke(KV_COMMANDS.save);
  },
};

export interface KeyValueStore {
  readonly path: string;
  /** The value, or undefined when the key is absent. */
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
  /** Calls back with the new value (undefined when deleted) whenever the key changes, in any window. */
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
  // Every change, this window's own included, comes back through the broadcast.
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
      void emit(KV_CHANGED_EVENT, { path, key, value } satisfies ChangedPayload);
    },
    async delete(key) {
      await backend.delete(path, key);
      void emit(KV_CHANGED_EVENT, { path, key, deleted: true } satisfies ChangedPayload);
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
