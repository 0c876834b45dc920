// The composer's header rows: a key-value table whose cells suggest header names and their values.
import { KeyValueTable, type CellSuggestions } from "../../components/KeyValueTable";
import type { KeyValueTableRow } from "../../components/keyValueRows";
import { getHeaderKeySuggestions, getHeaderValueSuggestions } from "../../helpers/headerSuggestions";

const KEY_LIMIT_EMPTY = 20;
const SUGGESTION_LIMIT = 15;

export const HEADER_SUGGESTIONS: CellSuggestions = {
  keys: (text) => getHeaderKeySuggestions(text).slice(0, text ? SUGGESTION_LIMIT : KEY_LIMIT_EMPTY),
  values: (key, text) => getHeaderValueSuggestions(key, text).slice(0, text ? SUGGESTION_LIMIT : undefined),
  keyPlaceholder: "Header name...",
  valuePlaceholder: "Header value...",
  keyEmptyText: "未找到匹配的 Header",
  valueEmptyText: "未找到匹配的值",
  keyHint: "点击添加 Header",
};

export function HeaderKeyValueTable({ items, onChange }: { items: KeyValueTableRow[]; onChange(rows: KeyValueTableRow[]): void }) {
  return <KeyValueTable items={items} onChange={onChange} suggestions={HEADER_SUGGESTIONS} />;
}
