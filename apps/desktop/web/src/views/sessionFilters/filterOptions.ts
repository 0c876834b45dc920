// Option lists of the header filters: from statistics rows or counted over the loaded sessions.
import type { StatItem } from "../../bindings/generated";

export interface FilterOption {
  value: string;
  label: string;
  count: number;
  /** For source applications: the native icon file. */
  iconPath?: string | null;
}

const collator = new Intl.Collator(undefined);
const byCountThenLabel = (a: FilterOption, b: FilterOption) => b.count - a.count || collator.compare(a.label, b.label);

export const mapStatsToOptions = (rows: readonly (StatItem & { iconPath?: string | null })[]): FilterOption[] =>
  rows
    .map((row) => ({ value: row.value, label: row.label, count: row.count, ...(row.iconPath ? { iconPath: row.iconPath } : {}) }))
    .sort(byCountThenLabel);

export function buildStringOptions(values: Iterable<string | null | undefined>, label: (value: string) => string = (v) => v): FilterOption[] {
  const counts = new Map<string, number>();
  for (const value of values) {
    const trimmed = (value ?? "").trim();
    if (trimmed) counts.set(trimmed, (counts.get(trimmed) ?? 0) + 1);
  }
  return [...counts].map(([value, count]) => ({ value, label: label(value), count })).sort(byCountThenLabel);
}

export function buildNumberOptions(values: Iterable<number | null | undefined>): FilterOption[] {
  const counts = new Map<number, number>();
  for (const value of values) if (typeof value === "number" && !Number.isNaN(value)) counts.set(value, (counts.get(value) ?? 0) + 1);
  return [...counts]
    .sort((a, b) => a[0] - b[0])
    .map(([value, count]) => ({ value: String(value), label: String(value), count }));
}
