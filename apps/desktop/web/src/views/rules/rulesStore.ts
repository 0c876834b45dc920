// The one place in a window that loads and saves forward rules. Edits show at once; when the
// native side refuses one, the list goes back to what it was and is read again from the native
// side, so the view never shows a rule that is not saved.
import { toast } from "sonner";
import { create } from "zustand";
import { commands } from "../../bindings/commands";
import type { Result } from "../../bindings/envelope";
import type * as wire from "../../bindings/generated";
import { fromBackend, normalizeDnsActions, toBackend } from "./model/conversion";
import type { DnsConfigs, ForwardRule, NativeRule, RateLimitStoreConfig, RuleEngineSettings, RulesConfigExport } from "./model/types";

// The rule model keeps every native field, also those it does not edit, so its records go out
// as they came in; the generated records name only what the native side declares.
const toWire = (rule: ForwardRule): wire.ForwardRuleConfig => toBackend(rule) as unknown as wire.ForwardRuleConfig;
const fromWire = (rule: wire.ForwardRuleConfig): ForwardRule => fromBackend(rule as unknown as NativeRule);

export const defaultDnsConfigs = (): DnsConfigs => ({ defaultEnvironment: "prod", environments: {}, globalHosts: {} });
export const defaultRateLimits = (): RateLimitStoreConfig => ({ requestSpeed: { max: 0 }, responseSpeed: { max: 0 } });
export const defaultSettings = (): RuleEngineSettings => ({ enableLogging: true });

export interface RulesState {
  version: string;
  rules: ForwardRule[];
  selectedRuleId: string | undefined;
  dnsConfigs: DnsConfigs;
  rateLimits: RateLimitStoreConfig;
  settings: RuleEngineSettings;
  /** Counts the writes to the native side that have ended, stored or refused: a view showing
   *  what the native side reports of its data file reads it again when this moves. */
  saveCount: number;

  loadRules(): Promise<void>;
  addRule(rule: ForwardRule): Promise<boolean>;
  updateRule(id: string, patch: Partial<ForwardRule>): Promise<boolean>;
  deleteRule(id: string): Promise<void>;
  reorderRules(from: number, to: number): Promise<void>;
  selectRule(id: string | undefined): void;
  setRuleEnabled(id: string, enabled: boolean): Promise<boolean>;
  toggleRuleEnabled(id: string): Promise<void>;
  /** Each load resolves whether it read the stored values; a failed one keeps the previous state. */
  loadDnsConfigs(): Promise<boolean>;
  loadRateLimits(): Promise<boolean>;
  loadSettings(): Promise<boolean>;
  /** Each save shows the new value only once the native side stored it; it resolves whether it did. */
  setDnsConfigs(configs: DnsConfigs): Promise<boolean>;
  setRateLimits(rateLimits: RateLimitStoreConfig): Promise<boolean>;
  /** Shows the switch at once and puts it back when the native side refuses it. */
  setEnableLogging(enabled: boolean): Promise<boolean>;
  importConfig(document: RulesConfigExport): Promise<boolean>;
  exportConfig(): RulesConfigExport;
}

class CommandFailure extends Error {}

/** The command's data, or a failure carrying the native error text. */
async function unwrap<T>(pending: Promise<Result<T>>): Promise<T> {
  const result = await pending;
  if (result.status === "error") throw new CommandFailure(result.error);
  return result.data;
}

function reportFailure(error: unknown, fallback: string) {
  console.error(fallback, error);
  const message = error instanceof Error && error.message ? error.message : fallback;
  toast.error(message);
}

/** The native text stays in the console; the user sees the step's fixed text (or a thrown message). */
function reportFixedFailure(error: unknown, text: string) {
  console.error(text, error);
  toast.error(error instanceof Error && !(error instanceof CommandFailure) && error.message ? error.message : text);
}

export const initialRulesFields = () => ({
  version: "1.0",
  rules: [] as ForwardRule[],
  selectedRuleId: undefined as string | undefined,
  dnsConfigs: defaultDnsConfigs(),
  rateLimits: defaultRateLimits(),
  settings: defaultSettings(),
  saveCount: 0,
});

export const useRulesStore = create<RulesState>()((set, get) => {
  const saveEnded = () => set((state) => ({ saveCount: state.saveCount + 1 }));

  /** Shows a change at once and saves it; a refusal restores the list and reads it again. */
  async function optimistic(next: ForwardRule[], save: () => Promise<unknown>, fallback: string): Promise<boolean> {
    const before = get().rules;
    set({ rules: next });
    try {
      await save();
      return true;
    } catch (error) {
      set({ rules: before });
      reportFailure(error, fallback);
      void get().loadRules();
      return false;
    } finally {
      saveEnded();
    }
  }

  return {
    ...initialRulesFields(),

    async loadRules() {
      try {
        const result = await commands.getForwardRulesConfig();
        if (result.status === "error") {
          console.error("Load Rules Failed", result.error);
          toast.error("Load Rules Failed", { description: result.error });
          return;
        }
        const rules = result.data.map(fromWire);
        set((state) => ({
          rules,
          selectedRuleId: state.selectedRuleId ?? rules[0]?.id,
        }));
      } catch (error) {
        console.error("Load Rules Error", error);
        toast.error("Load Rules Error");
      }
    },

    async addRule(rule) {
      const added = { ...rule, actions: normalizeDnsActions(rule.actions) };
      return optimistic(
        [...get().rules, added],
        () => unwrap(commands.upsertForwardRuleConfig(toWire(added))),
        "保存规则失败",
      );
    },

    async updateRule(id, patch) {
      const old = get().rules.find((rule) => rule.id === id);
      if (!old) return false;
      const updated: ForwardRule = {
        ...old,
        ...patch,
        actions: patch.actions ? normalizeDnsActions(patch.actions) : old.actions,
      };
      return optimistic(
        get().rules.map((rule) => (rule.id === id ? updated : rule)),
        () => unwrap(commands.upsertForwardRuleConfig(toWire(updated))),
        "更新规则失败",
      );
    },

    async deleteRule(id) {
      const rule = get().rules.find((r) => r.id === id);
      if (rule?.builtin) {
        toast.error("内置规则不可删除");
        return;
      }
      set((state) => ({
        rules: state.rules.filter((r) => r.id !== id),
        selectedRuleId: state.selectedRuleId === id ? undefined : state.selectedRuleId,
      }));
      try {
        await unwrap(commands.deleteForwardRuleConfig(id));
      } catch (error) {
        reportFailure(error, "删除规则失败");
      } finally {
        saveEnded();
      }
    },

    async reorderRules(from, to) {
      const rules = [...get().rules];
      if (from === to || !rules[from] || !rules[to]) return;
      const [moved] = rules.splice(from, 1);
      rules.splice(to, 0, moved!);
      await optimistic(rules, () => unwrap(commands.updateForwardRulesConfig(rules.map(toWire))), "排序规则失败");
    },

    selectRule(id) {
      set({ selectedRuleId: id });
    },

    async setRuleEnabled(id, enabled) {
      const rule = get().rules.find((r) => r.id === id);
      if (!rule) return false;
      if (rule.builtin) {
        toast.error("内置规则不可修改");
        return false;
      }
      return get().updateRule(id, { enabled });
    },

    async toggleRuleEnabled(id) {
      const rule = get().rules.find((r) => r.id === id);
      if (rule) await get().setRuleEnabled(id, !rule.enabled);
    },

    async loadDnsConfigs() {
      try {
        set({ dnsConfigs: normalizeDnsConfigs(await unwrap(commands.getRuleDnsConfigs())) });
        return true;
      } catch (error) {
        reportFailure(error, "加载 DNS 配置失败");
        return false;
      }
    },

    async loadRateLimits() {
      try {
        set({ rateLimits: (await unwrap(commands.getRuleRateLimits())) as RateLimitStoreConfig });
        return true;
      } catch (error) {
        reportFailure(error, "加载速率限制失败");
        return false;
      }
    },

    async loadSettings() {
      try {
        const settings = (await unwrap(commands.getRuleSettings())) as Partial<RuleEngineSettings> | null;
        set({ settings: { enableLogging: settings?.enableLogging ?? true } });
        return true;
      } catch (error) {
        reportFailure(error, "加载规则设置失败");
        return false;
      }
    },

    async setDnsConfigs(configs) {
      const normalized = normalizeDnsConfigs(configs);
      try {
        await unwrap(commands.updateRuleDnsConfigs(normalized as unknown as wire.DnsConfigs));
      } catch (error) {
        reportFixedFailure(error, "保存 DNS 配置失败");
        return false;
      } finally {
        saveEnded();
      }
      set({ dnsConfigs: normalized });
      return true;
    },

    async setRateLimits(rateLimits) {
      try {
        await unwrap(commands.updateRuleRateLimits(rateLimits as unknown as wire.RateLimitStoreConfig));
      } catch (error) {
        reportFixedFailure(error, "保存速率限制失败");
        return false;
      } finally {
        saveEnded();
      }
      set({ rateLimits });
      return true;
    },

    async setEnableLogging(enabled) {
      const before = get().settings;
      set({ settings: { ...before, enableLogging: enabled } });
      try {
        await unwrap(commands.updateRuleSettings({ enableLogging: enabled }));
        return true;
      } catch (error) {
        set({ settings: before });
        reportFixedFailure(error, "保存规则设置失败");
        return false;
      } finally {
        saveEnded();
      }
    },

    async importConfig(document) {
      const rules = document.rules.map((rule) => ({ ...rule, actions: normalizeDnsActions(rule.actions) }));
      const dnsConfigs = normalizeDnsConfigs(document.dnsConfigs);
      const settings = { enableLogging: document.settings?.enableLogging ?? true };
      try {
        await unwrap(commands.updateForwardRulesConfig(rules.map(toWire)));
        await unwrap(commands.updateRuleDnsConfigs(dnsConfigs as unknown as wire.DnsConfigs));
        await unwrap(commands.updateRuleRateLimits(document.rateLimits as unknown as wire.RateLimitStoreConfig));
        await unwrap(commands.updateRuleSettings(settings));
      } catch (error) {
        saveEnded();
        reportFailure(error, "导入配置失败");
        const { loadRules, loadDnsConfigs, loadRateLimits, loadSettings } = get();
        await Promise.all([loadRules(), loadDnsConfigs(), loadRateLimits(), loadSettings()]);
        return false;
      }
      set({
        version: document.version,
        rules,
        dnsConfigs,
        rateLimits: document.rateLimits,
        settings,
        selectedRuleId: rules[0]?.id,
      });
      saveEnded();
      return true;
    },

    exportConfig() {
      const { version, dnsConfigs, rateLimits, settings, rules } = get();
      return { version, dnsConfigs, rateLimits, settings, rules };
    },
  };
});

function normalizeDnsHostEntry(entry: unknown) {
  if (typeof entry === "string") return { ip: entry, enabled: true };
  const record = (entry ?? {}) as { ip?: string; enabled?: boolean };
  return { ...record, ip: record.ip ?? "", enabled: record.enabled ?? true };
}

const normalizeDnsHostsMap = (hosts: unknown) =>
  Object.fromEntries(Object.entries((hosts ?? {}) as Record<string, unknown>).map(([host, entry]) => [host, normalizeDnsHostEntry(entry)]));

export function normalizeDnsConfigs(configs: unknown): DnsConfigs {
  const raw = (configs ?? {}) as Partial<DnsConfigs>;
  const environments = Object.fromEntries(
    Object.entries(raw.environments ?? {}).map(([name, env]) => [name, { ...env, hosts: normalizeDnsHostsMap(env?.hosts) }]),
  );
  return {
    ...raw,
    defaultEnvironment: raw.defaultEnvironment?.trim() || "prod",
    environments,
    globalHosts: normalizeDnsHostsMap(raw.globalHosts),
  };
}
