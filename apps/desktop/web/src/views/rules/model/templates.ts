// Template tokens ("{name}") and wildcards ("*") of matcher values.
import type { StringMatcherType } from "./types";

const TEMPLATE_TOKEN_RE = /\{([a-zA-Z_]\w*)\}/g;

export function extractTemplateVars(text: string): string[] {
  return [...text.matchAll(TEMPLATE_TOKEN_RE)].map((m) => m[1]!);
}

export const countWildcards = (text: string) => [...text].filter((c) => c === "*").length;

export function inferMatcherType(text: string): StringMatcherType {
  if (extractTemplateVars(text).length > 0) return "template";
  return text.includes("*") ? "wildcard" : "exact";
}
