// The session table's column list kept in local storage; the table fills in the column model.
export const COLUMN_CONFIG_KEY = "kestrow-column-config";

export interface ColumnConfig {
  id: string;
  visible?: boolean;
  width?: number;
  [key: string]: unknown;
}

export function loadColumnConfig(): ColumnConfig[] {
  try {
    const text = globalThis.localStorage?.getItem(COLUMN_CONFIG_KEY);
    const parsed: unknown = text ? JSON.parse(text) : [];
    return Array.isArray(parsed) ? (parsed as ColumnConfig[]) : [];
  } catch {
    return [];
  }
}

export function persistColumns(columns: ColumnConfig[]): void {
  try {
    globalThis.localStorage?.setItem(COLUMN_CONFIG_KEY, JSON.stringify(columns));
  } catch (error) {
    console.error("Failed to persist columns:", error);
  }
}
