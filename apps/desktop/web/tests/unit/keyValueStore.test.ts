import { beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  answers: new Map<string, unknown>(),
}));
vi.mock("../../src/shell/bridgeInstance", () => ({
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    shell.calls.push({ cmd, args });
    return shell.answers.get(cmd) ?? null;
  },
  listen: () => () => {},
  emit: async () => {},
}));

import { kvBackend, openKeyValueStore, type KeyValueBackend } from "../../src/shell/keyValueStore";

function memoryBackend() {
  const files = new Map<string, Map<string, unknown>>();
  const log: string[] = [];
  const file = (path: string) => files.get(path) ?? files.set(path, new Map()).get(path)!;
  const backend: KeyValueBackend = {
    get: async (path, key) => (file(path).has(key) ? file(path).get(key) : null),
    set: async (path, key, value) => {
      log.push(`set ${path} ${key}`);
      file(path).set(key, value);
    },
    delete: async (path, key) => {
      log.push(`delete ${path} ${key}`);
      file(path).delete(key);
    },
    save: async (path) => {
      log.push(`save ${path}`);
    },
  };
  return { backend, log };
}

describe("key-value store handle", () => {
  it("answers undefined for an absent key and the JSON value for a present one", async () => {
    const { backend } = memoryBackend();
    const store = openKeyValueStore("kestrow.dat", backend);
    expect(await store.get("appearance.theme")).toBeUndefined();
    await store.set("appearance.theme", "dark");
    await store.set("behavior.skipExitConfirm", false);
    expect(await store.get("appearance.theme")).toBe("dark");
    expect(await store.get("behavior.skipExitConfirm")).toBe(false);
  });

  it("sends writes, deletes and saves for its own file", async () => {
    const { backend, log } = memoryBackend();
    const store = openKeyValueStore("kestrow.dat", backend);
    await store.set("k", 1);
    await store.delete("k");
    await store.save();
    expect(log).toEqual(["set kestrow.dat k", "delete kestrow.dat k", "save kestrow.dat"]);
    expect(await store.get("k")).toBeUndefined();
  });
});

describe("native key-value backend", () => {
  beforeEach(() => {
    shell.calls = [];
    shell.answers.clear();
  });

  it("speaks the interface server's store commands with their argument shapes", async () => {
    shell.answers.set("plugin:store|get", "dark");
    expect(await kvBackend.get("kestrow.dat", "appearance.theme")).toBe("dark");
    await kvBackend.set("kestrow.dat", "appearance.language", "fr");
    await kvBackend.delete("kestrow.dat", "appearance.language");
    await kvBackend.save("kestrow.dat");
    expect(shell.calls).toEqual([
      { cmd: "plugin:store|get", args: { key: "appearance.theme" } },
      { cmd: "plugin:store|set", args: { key: "appearance.language", value: "fr" } },
      { cmd: "plugin:store|delete", args: { key: "appearance.language" } },
      { cmd: "plugin:store|save", args: {} },
    ]);
  });

  it("refuses a store file the native side does not keep, without a call", async () => {
    await expect(kvBackend.get("other.dat", "k")).rejects.toBe(
      "Key-value store other.dat is not available in this shell",
    );
    expect(shell.calls).toEqual([]);
  });
});
