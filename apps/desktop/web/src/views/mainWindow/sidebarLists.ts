// The traffic sidebar's lists: statistics rows in their display order, the domain search and the
// DNS source labels.
import type { StatItem } from "../../bindings/generated";

export const FLASH_DURATION_MS = 1100;

export const DNS_SOURCE_LABELS: Record<string, string> = {
  global_config: "Global DNS",
  rule: "Rule DNS",
  system_resolver: "System DNS",
};

const collator = new Intl.Collator(undefined);

/** Rows by count descending, then label ascending. */
export function sortStats<T extends StatItem>(rows: readonly T[]): T[] {
  return [...rows].sort((a, b) => b.count - a.count || collator.compare(a.label, b.label));
}

/** Rows whose value or label contains the trimmed search text, in any case. */
export function searchDomains<T extends StatItem>(rows: readonly T[], search: string): T[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...rows];
  return rows.filter((row) => row.value.toLowerCase().includes(needle) || row.label.toLowerCase().includes(needle));
}

/** DNS rows without the system resolver, labelled by their source. */
export function dnsSourceRows(rows: readonly StatItem[]): StatItem[] {
  return rows
    .filter((row) => row.value !== "system_resolver")
    .map((row) => ({ ...row, label: DNS_SOURCE_LABELS[row.value] ?? row.label }));
}
