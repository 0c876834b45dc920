// The bypass list as the page edits it: groups of host patterns typed as text, and the native
// store they are saved as.
import type { BypassRuleEntry, BypassRuleGroup, BypassRuleStore, DomainPattern } from "../../../bindings/generated";

export type BypassPageMode = "disabled" | "whitelist" | "blacklist";

export interface BypassEntryRow {
  value: string;
  enabled: boolean;
}

export interface BypassGroupRow {
  id: string;
  name: string;
  enabled: boolean;
  system: boolean;
  entries: BypassEntryRow[];
}

export interface BypassPageStore {
  mode: BypassPageMode;
  whitelistGroups: BypassGroupRow[];
  blacklistGroups: BypassGroupRow[];
}

const TO_NATIVE_MODE: Record<BypassPageMode, BypassRuleStore["mode"]> = {
  disabled: "Disabled",
  whitelist: "Whitelist",
  blacklist: "Blacklist",
};

export function fromBackendMode(mode: unknown): BypassPageMode {
  if (mode === "Whitelist") return "whitelist";
  if (mode === "Blacklist") return "blacklist";
  return "disabled";
}

export const patternText = (pattern: DomainPattern | string | null | undefined): string => {
  if (typeof pattern === "string") return pattern;
  if (!pattern) return "";
  return Object.values(pattern)[0] ?? "";
};

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;

function hostOfUrl(text: string): string | undefined {
  try {
    const host = new URL(text).hostname;
    return host || undefined;
  } catch {
    return undefined;
  }
}

/** A typed entry reduced to the host it names: no scheme, path or port, lower case. */
export function normalizeBypassRuleInput(input: string): string {
  let text = input.trim();
  if (!text) return "";
  if (text.includes("://")) text = hostOfUrl(text) ?? text.slice(text.indexOf("://") + 3);
  const cut = text.search(/[/?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  text = text.trim();
  let host = text.includes("://") ? hostOfUrl(text) : undefined;
  if (host === undefined) {
    const bare = text.replace(SCHEME_PREFIX, "").split("/")[0] ?? "";
    if (bare.startsWith("[")) {
      const end = bare.indexOf("]");
      host = end >= 0 ? bare.slice(0, end + 1) : bare;
    } else if (/^[^:]*:\d+$/.test(bare)) {
      host = bare.slice(0, bare.indexOf(":"));
    } else {
      host = bare;
    }
  }
  return host.trim().replace(/\.+$/, "").toLowerCase();
}

/** The pattern a normalised entry is saved as. */
export function bypassTextToPattern(text: string): DomainPattern {
  if (text.startsWith("*.") && text.endsWith(".*")) return { WildcardSuffix: text };
  if (text.includes("*")) return { Wildcard: text };
  return { Exact: text };
}

export function fromBackendGroup(group: Partial<BypassRuleGroup>): BypassGroupRow {
  return {
    id: group.id ?? "",
    name: group.name ?? "",
    enabled: group.enabled ?? true,
    system: group.system ?? false,
    entries: (group.entries ?? []).map((entry) => ({
      value: patternText((entry as Partial<BypassRuleEntry>).pattern),
      enabled: entry.enabled ?? true,
    })),
  };
}

export function fromBackendStore(store: Partial<BypassRuleStore> | null | undefined): BypassPageStore {
  return {
    mode: fromBackendMode(store?.mode),
    whitelistGroups: (store?.whitelistGroups ?? []).map(fromBackendGroup),
    blacklistGroups: (store?.blacklistGroups ?? []).map(fromBackendGroup),
  };
}

/** Entries normalised, those that become empty dropped. */
export function normalizeGroups(groups: readonly BypassGroupRow[]): BypassGroupRow[] {
  return groups.map((group) => ({
    ...group,
    entries: group.entries
      .map((entry) => ({ value: normalizeBypassRuleInput(entry.value), enabled: entry.enabled }))
      .filter((entry) => entry.value !== ""),
  }));
}

export function toBackendGroup(group: BypassGroupRow): BypassRuleGroup {
  return {
    id: group.id,
    name: group.name,
    enabled: group.enabled,
    system: group.system,
    entries: group.entries.map((entry) => ({ pattern: bypassTextToPattern(entry.value), enabled: entry.enabled })),
  };
}

export function toBackendStore(store: BypassPageStore): BypassRuleStore {
  return {
    mode: TO_NATIVE_MODE[store.mode],
    whitelistGroups: normalizeGroups(store.whitelistGroups).map(toBackendGroup),
    blacklistGroups: normalizeGroups(store.blacklistGroups).map(toBackendGroup),
  };
}

const randomBase36 = (length: number) =>
  Array.from({ length }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export const createGroupId = () => `group_${Date.now().toString(36)}_${randomBase36(6)}`;

export const CUSTOM_GROUP_ID = "custom";

/**
 * The store with `host` in the chosen side's "custom" group (added when missing) and that side as
 * the mode. `existed` says the host was there already.
 */
export function withHostOnSide(store: BypassPageStore, side: "whitelist" | "blacklist", host: string) {
  const key = side === "whitelist" ? "whitelistGroups" : "blacklistGroups";
  const groups = store[key].map((group) => ({ ...group, entries: [...group.entries] }));
  let custom = groups.find((group) => group.id === CUSTOM_GROUP_ID);
  if (!custom) {
    custom = { id: CUSTOM_GROUP_ID, name: "Custom", enabled: true, system: false, entries: [] };
    groups.push(custom);
  }
  const existed = custom.entries.some((entry) => entry.value.toLowerCase() === host.toLowerCase());
  if (!existed) custom.entries.push({ value: host, enabled: true });
  return { store: { ...store, mode: side, [key]: groups } as BypassPageStore, existed };
}
