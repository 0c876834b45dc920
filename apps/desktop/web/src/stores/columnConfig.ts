// The session table's columns: their defaults and the list the user configured, kept in local
// storage under "kestrow-column-config" as the JSON array of column records in display order.
export const COLUMN_CONFIG_STORAGE_KEY = "kestrow-column-config";

export interface ColumnConfig {
  key: string;
  label: string;
  visible: boolean;
  required?: boolean;
  width?: number;
  minWidth?: number;
  maxWidth?: number;
  flex?: number;
}

export const defaultColumns: readonly ColumnConfig[] = Object.freeze([
  { key: "status", label: "状态", visible: true, required: true, width: 60, minWidth: 60, maxWidth: 80 },
  { key: "method", label: "方法", visible: true, required: true, width: 72, minWidth: 60, maxWidth: 120, flex: 0 },
  { key: "url", label: "网址", visible: true, required: false, width: 328, minWidth: 150, maxWidth: 400 },
  { key: "rules", label: "规则", visible: false, required: false, width: 60, minWidth: 60, maxWidth: 90, flex: 0 },
  { key: "process", label: "来源应用", visible: true, width: 128, minWidth: 100, maxWidth: 220 },
  { key: "targetAddr", label: "目标地址", visible: true, width: 120, minWidth: 100, maxWidth: 220 },
  { key: "type", label: "类型", visible: true, width: 84, minWidth: 60, maxWidth: 120 },
  { key: "size", label: "大小", visible: true, width: 96, minWidth: 60, maxWidth: 120 },
  { key: "duration", label: "耗时", visible: true, width: 72, minWidth: 60, maxWidth: 120 },
  { key: "time", label: "时间", visible: true, width: 120, minWidth: 100, maxWidth: 150 },
  { key: "clientIp", label: "设备IP", visible: true, width: 120, minWidth: 80, maxWidth: 220 },
  { key: "colors", label: "高亮", visible: false, required: false, width: 80, minWidth: 60, maxWidth: 80 },
  { key: "notes", label: "备注", visible: false, width: 150, minWidth: 100, maxWidth: 300 },
  { key: "domain", label: "域名", visible: false, required: false, minWidth: 150, maxWidth: 400, flex: 2 },
  { key: "path", label: "路径", visible: false, required: false, minWidth: 150, maxWidth: 600, flex: 3 },
  { key: "protocol", label: "协议", visible: false, width: 60, minWidth: 60, maxWidth: 100 },
] satisfies ColumnConfig[]);

export const DEFAULT_MIN_WIDTH = 50;
const DEFAULT_MAX_WIDTH = 800;

export const copyDefaultColumns = (): ColumnConfig[] => defaultColumns.map((column) => ({ ...column }));

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function restoreColumn(stored: Record<string, unknown>, base: ColumnConfig): ColumnConfig {
  const minWidth = isNumber(stored.minWidth) ? stored.minWidth : base.minWidth;
  const maxWidth = isNumber(stored.maxWidth) ? stored.maxWidth : base.maxWidth;
  const column: ColumnConfig = { ...base, visible: typeof stored.visible === "boolean" ? stored.visible : base.visible, minWidth, maxWidth };
  if (isNumber(stored.width)) {
    column.width = Math.min(Math.max(stored.width, minWidth ?? DEFAULT_MIN_WIDTH), maxWidth ?? DEFAULT_MAX_WIDTH);
    delete column.flex;
  } else {
    const flex = isNumber(stored.flex) ? stored.flex : base.flex;
    if (flex === undefined) delete column.flex;
    else column.flex = flex;
  }
  return column;
}

/** The stored column list over the defaults: unknown keys dropped, missing columns appended. */
export function loadColumnConfig(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): ColumnConfig[] {
  try {
    const text = storage?.getItem(COLUMN_CONFIG_STORAGE_KEY);
    if (!text) return copyDefaultColumns();
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) throw new Error("the stored column list is not an array");
    const columns: ColumnConfig[] = [];
    for (const entry of parsed) {
      if (!entry || typeof entry !== "object") continue;
      const record = entry as Record<string, unknown>;
      const base = defaultColumns.find((column) => column.key === record.key);
      if (!base || columns.some((column) => column.key === base.key)) continue;
      columns.push(restoreColumn(record, base));
    }
    for (const base of defaultColumns) if (!columns.some((column) => column.key === base.key)) columns.push({ ...base });
    return columns;
  } catch (error) {
    console.error("加载列配置失败:", error);
    return copyDefaultColumns();
  }
}

export function persistColumns(columns: ColumnConfig[], storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(COLUMN_CONFIG_STORAGE_KEY, JSON.stringify(columns));
  } catch (error) {
    console.error("保存列配置失败:", error);
  }
}

export interface ColumnLayout {
  widths: Map<string, number>;
  tableWidth: number;
}

/** Pixel widths of the visible columns in a container, spare width shared among flex columns. */
export function computeColumnWidths(visible: readonly ColumnConfig[], containerWidth: number): ColumnLayout {
  const widths = new Map<string, number>();
  let total = 0;
  for (const column of visible) {
    const base = isNumber(column.width) ? column.width : (column.minWidth ?? 120);
    widths.set(column.key, base);
    total += base;
  }
  const flexOf = (column: ColumnConfig) => column.flex ?? defaultColumns.find((d) => d.key === column.key)?.flex ?? 0;
  const flexible = visible.filter((column) => !isNumber(column.width) && flexOf(column) > 0);
  if (flexible.length && containerWidth > total) {
    const spare = containerWidth - total;
    const shares = flexible.reduce((sum, column) => sum + flexOf(column), 0);
    for (const column of flexible) widths.set(column.key, widths.get(column.key)! + (spare * flexOf(column)) / shares);
    total = containerWidth;
  }
  return { widths, tableWidth: Math.max(total, containerWidth) };
}
