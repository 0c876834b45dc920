// The rules configuration document: read and checked whole before anything changes.
import { normalizeDnsActions } from "./conversion";
import { RULE_ACTION_TYPES, type ForwardRule, type RulesConfigExport } from "./types";
import { validateRuleId } from "./validation";

export type ImportCheck = { ok: true; document: RulesConfigExport } | { ok: false; message: string };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function ruleProblem(rule: unknown, index: number, seen: ForwardRule[]): string | undefined {
  const where = `第 ${index + 1} 条规则`;
  if (!isObject(rule)) return `${where}不是对象`;
  if (typeof rule.id !== "string") return `${where}缺少 id`;
  const idError = validateRuleId(rule.id, seen);
  if (idError) return `${where}: ${idError}`;
  if (typeof rule.description !== "string") return `${where}缺少 description`;
  if (typeof rule.enabled !== "boolean") return `${where}缺少 enabled`;
  if (rule.match !== undefined && !isObject(rule.match)) return `${where}的 match 不是对象`;
  if (!Array.isArray(rule.actions)) return `${where}缺少 actions`;
  for (const [i, action] of rule.actions.entries()) {
    if (!isObject(action) || !RULE_ACTION_TYPES.includes(action.type as never)) {
      return `${where}的动作 ${i + 1} 类型无效`;
    }
  }
  return undefined;
}

/** Checks a whole exported document; nothing is changed by a document that fails. */
export function checkImportDocument(text: string): ImportCheck {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return { ok: false, message: `文件不是有效的 JSON: ${(error as Error).message}` };
  }
  if (!isObject(parsed)) return { ok: false, message: "文件内容不是规则配置" };
  if (typeof parsed.version !== "string" || !Array.isArray(parsed.rules)) return { ok: false, message: "无效的配置文件格式" };
  const seen: ForwardRule[] = [];
  for (const [index, rule] of parsed.rules.entries()) {
    const problem = ruleProblem(rule, index, seen);
    if (problem) return { ok: false, message: problem };
    seen.push(rule as ForwardRule);
  }
  for (const key of ["dnsConfigs", "rateLimits", "settings"] as const) {
    if (parsed[key] !== undefined && !isObject(parsed[key])) return { ok: false, message: `文件的 ${key} 不是对象` };
  }
  const rules = seen.map((rule) => ({ ...rule, match: rule.match ?? {}, actions: normalizeDnsActions(rule.actions) }));
  return {
    ok: true,
    document: {
      version: typeof parsed.version === "string" ? parsed.version : "1.0",
      dnsConfigs: (parsed.dnsConfigs ?? { defaultEnvironment: "prod", environments: {}, globalHosts: {} }) as RulesConfigExport["dnsConfigs"],
      rateLimits: (parsed.rateLimits ?? { requestSpeed: { max: 0 }, responseSpeed: { max: 0 } }) as RulesConfigExport["rateLimits"],
      settings: { enableLogging: (parsed.settings as { enableLogging?: unknown } | undefined)?.enableLogging !== false },
      rules,
    },
  };
}
