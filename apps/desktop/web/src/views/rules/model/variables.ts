// Variables a rule's actions can refer to: the wildcard captures ("$1") and named templates
// ("$name") of its match, and the built-in request variables.
import { domainsOf } from "./summaries";
import { countWildcards, extractTemplateVars, inferMatcherType } from "./templates";
import type { RuleAction, RuleMatchConfig, StringMatcher } from "./types";

export interface VariableSuggestion {
  label: string;
  insertText: string;
  documentation: string;
}

export const BUILTIN_VARIABLES: ReadonlyArray<{ name: string; description: string }> = [
  { name: "host", description: '$protocol + "://" + $domain + (:$port?)' },
  { name: "protocol", description: "请求协议 (http/https)" },
  { name: "domain", description: "请求域名" },
  { name: "port", description: "请求端口" },
  { name: "path", description: "仅 URL path" },
  { name: "fullpath", description: "path + query" },
  { name: "basepath", description: "匹配规则中非通配符的基础路径" },
];

const DEFAULT_VARIABLE_ORDER = ["host", "path", "fullpath", "basepath", "protocol", "domain", "port"];

/** The built-in variables as completion items of the template input. */
export const DEFAULT_VARIABLES: readonly VariableSuggestion[] = DEFAULT_VARIABLE_ORDER.map((name) => ({
  label: `$${name}`,
  insertText: name,
  documentation: BUILTIN_VARIABLES.find((variable) => variable.name === name)!.description,
}));

interface VarLists {
  wildcardVars: string[];
  templateVars: string[];
}

export interface DynamicVars extends VarLists {
  domain: VarLists;
  path: VarLists;
}

const emptyLists = (): VarLists => ({ wildcardVars: [], templateVars: [] });

export function buildDynamicVars(match: RuleMatchConfig): DynamicVars {
  const vars: DynamicVars = { ...emptyLists(), domain: emptyLists(), path: emptyLists() };
  let counter = 1;
  const collect = (value: string, into: VarLists) => {
    const kind = inferMatcherType(value);
    if (kind === "wildcard") {
      for (let i = 0; i < countWildcards(value); i++) {
        const name = `$${counter++}`;
        vars.wildcardVars.push(name);
        into.wildcardVars.push(name);
      }
    } else if (kind === "template") {
      for (const token of extractTemplateVars(value)) {
        vars.templateVars.push(`$${token}`);
        into.templateVars.push(`$${token}`);
      }
    }
  };
  for (const domain of domainsOf(match)) collect(domain.value, vars.domain);
  if (match.path) collect(match.path.value, vars.path);
  return vars;
}

export function buildVariableSuggestions(vars: DynamicVars): VariableSuggestion[] {
  const item = (label: string, documentation: string) => ({ label, insertText: label.slice(1), documentation });
  return [...vars.wildcardVars.map((label) => item(label, "通配符捕获变量")), ...vars.templateVars.map((label) => item(label, "命名模板变量"))];
}

export function countWildcardsInMatch(match: RuleMatchConfig): number {
  const matchers = [...domainsOf(match), ...(match.path ? [match.path] : [])];
  return matchers.filter((m) => m.type === "wildcard").reduce((sum, m) => sum + countWildcards(m.value), 0);
}

const VARIABLE_REFERENCE_RE = /\$([a-zA-Z_]\w*|\d+)/g;

/** References in a target or path that neither the built-ins nor the match define, each once. */
export function findUndefinedVariables(text: string, suggestions: readonly VariableSuggestion[]): string[] {
  const defined = new Set([...BUILTIN_VARIABLES.map((variable) => `$${variable.name}`), ...suggestions.map((s) => s.label)]);
  const found = [...(text ?? "").matchAll(VARIABLE_REFERENCE_RE)].map((m) => `$${m[1]}`);
  return [...new Set(found)].filter((reference) => !defined.has(reference));
}

/** The n-th name of the conversion panel; an emptied field falls back to "var<n>". */
const templateNames = (names: readonly string[]) => names.map((name, index) => name.trim() || `var${index + 1}`);

/** Wildcards of the domain and path matchers written as named tokens; numbering runs across them. */
function templatedMatchers(match: RuleMatchConfig, names: readonly string[]) {
  let number = 0;
  const convert = (matcher: StringMatcher): StringMatcher => {
    if (matcher.type !== "wildcard") return matcher;
    return { type: "template", value: matcher.value.replace(/\*/g, () => `{${templateNames(names)[number++] ?? `var${number}`}}`) };
  };
  const domains = domainsOf(match).map(convert);
  const path = match.path ? convert(match.path) : match.path;
  return { domains, path };
}

/** The preview of the conversion panel: the domains and the path with their wildcards named. */
export function previewTemplateConversion(match: RuleMatchConfig, names: readonly string[]) {
  const { domains, path } = templatedMatchers(match, names);
  return { domains: domains.map((d) => d.value).join(", "), path: path?.value ?? "" };
}

/** Turns the match's wildcards into named templates and renames "$n" in map targets and paths. */
export function convertWildcardsToTemplates(
  match: RuleMatchConfig,
  actions: readonly RuleAction[],
  names: readonly string[],
): { match: RuleMatchConfig; actions: RuleAction[] } {
  const { domains, path } = templatedMatchers(match, names);
  const { domain: _domain, domains: _domains, ...rest } = match;
  const nextMatch: RuleMatchConfig = { ...rest, ...(domains.length ? { domains } : {}), ...(path ? { path } : {}) };
  const named = templateNames(names);
  const rename = (text: string) =>
    text.replace(/\$(\d+)/g, (_all, digits: string) => {
      const name = named[Number(digits) - 1];
      return name ? `$${name}` : "";
    });
  const nextActions = actions.map((action) => {
    if (action.type === "map_remote" && typeof action.target === "string") return { ...action, target: rename(action.target) };
    if (action.type === "forward" && (action.subType === "local_file" || action.subType === "local_dir") && typeof action.filePath === "string") {
      return { ...action, filePath: rename(action.filePath) };
    }
    return action;
  });
  return { match: nextMatch, actions: nextActions };
}
