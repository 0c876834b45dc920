// A table of enabled key-value rows, each cell edited in place on a click.
import { PlusIcon, TrashIcon } from "@radix-ui/react-icons";
import { Button, Checkbox, IconButton, Select, Text, TextArea, TextField } from "@radix-ui/themes";
import { useEffect, useRef, useState } from "react";
import { Combobox, type ComboboxItem } from "./Combobox";
import "./formControls.css";
import { CELL_EDITOR_ATTRIBUTE } from "./cellEditing";
import { createEmptyKeyValueRow, type KeyValueTableRow } from "./keyValueRows";

export interface KeyValueTableProps {
  items: KeyValueTableRow[];
  onChange(rows: KeyValueTableRow[]): void;
  showFileInput?: boolean;
  onFileChange?(key: string, file: File | null): void;
  files?: Record<string, File>;
  /** Shows the rows without letting them change. */
  disabled?: boolean;
  /** Suggestions while a key or value is edited (header tables); without them the cells are plain fields. */
  suggestions?: CellSuggestions;
}

export interface CellSuggestions {
  keys(text: string): ComboboxItem[];
  values(key: string, text: string): ComboboxItem[];
  keyPlaceholder: string;
  valuePlaceholder: string;
  keyEmptyText: string;
  valueEmptyText: string;
  keyHint: string;
}

type EditingCell = { id: string; field: "key" | "value" };

export function KeyValueTable({ items, onChange, showFileInput = false, onFileChange, files = {}, disabled = false, suggestions }: KeyValueTableProps) {
  const [editing, setEditing] = useState<EditingCell>();
  const tableRef = useRef<HTMLTableElement>(null);

  // A press outside the table closes the cell being edited.
  useEffect(() => {
    if (!editing) return;
    const onPress = (event: MouseEvent) => {
      if (!tableRef.current?.contains(event.target as Node)) setEditing(undefined);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [editing]);

  const update = (id: string, patch: Partial<KeyValueTableRow>) =>
    onChange(items.map((row) => (row.id === id ? { ...row, ...(showFileInput && !row.valueType ? { valueType: "text" as const } : {}), ...patch } : row)));
  const allEnabled = items.length > 0 && items.every((row) => row.enabled);
  const someEnabled = items.some((row) => row.enabled);
  const addRow = () => {
    const row = createEmptyKeyValueRow(showFileInput ? { valueType: "text" } : {});
    onChange([...items, row]);
    setEditing({ id: row.id, field: "key" });
  };
  const removeRow = (id: string) => {
    if (editing?.id === id) setEditing(undefined);
    onChange(items.filter((row) => row.id !== id));
  };
  const closeOnEscape = (e: React.KeyboardEvent) => e.key === "Escape" && setEditing(undefined);

  const keyCell = (row: KeyValueTableRow) =>
    suggestions && editing?.id === row.id && editing.field === "key" ? (
      <Combobox
        autoFocus
        value={row.key}
        itemsFor={suggestions.keys}
        placeholder={suggestions.keyPlaceholder}
        emptyText={suggestions.keyEmptyText}
        onTextChange={(key) => update(row.id, { key })}
        onSelect={(item) => {
          update(row.id, { key: item.value });
          setTimeout(() => setEditing({ id: row.id, field: "value" }), 100);
        }}
        onTab={() => setTimeout(() => setEditing({ id: row.id, field: "value" }), 50)}
        onDone={() => setEditing(undefined)}
        testId="kv-key-editor"
      />
    ) : editing?.id === row.id && editing.field === "key" ? (
      <TextField.Root size="1" autoFocus value={row.key} onChange={(e) => update(row.id, { key: e.target.value })} onKeyDown={closeOnEscape} onBlur={() => setEditing(undefined)} />
    ) : (
      <Text as="div" size="1" className="kv-cell" onClick={() => !disabled && setEditing({ id: row.id, field: "key" })} data-testid="kv-key">
        {row.key || (suggestions ? <Text color="gray">{suggestions.keyHint}</Text> : showFileInput ? <Text color="gray">点击编辑</Text> : "")}
      </Text>
    );

  const valueCell = (row: KeyValueTableRow) => {
    if (showFileInput && row.valueType === "file") {
      const file = files[row.key];
      return file ? (
        <Text as="div" size="1">
          {file.name}{" "}
          <Button size="1" variant="ghost" onClick={() => onFileChange?.(row.key, null)}>
            Remove
          </Button>
        </Text>
      ) : (
        <Button size="1" variant="soft" disabled={disabled} asChild>
          <label>
            选择文件
            <input type="file" hidden disabled={disabled} onChange={(e) => onFileChange?.(row.key, e.target.files?.[0] ?? null)} />
          </label>
        </Button>
      );
    }
    if (suggestions && editing?.id === row.id && editing.field === "value")
      return (
        <Combobox
          autoFocus
          value={row.value}
          itemsFor={(text) => suggestions.values(row.key, text)}
          placeholder={suggestions.valuePlaceholder}
          emptyText={suggestions.valueEmptyText}
          openOnlyWithItems
          onTextChange={(value) => update(row.id, { value })}
          onSelect={(item) => {
            update(row.id, { value: item.value });
            setEditing(undefined);
          }}
          onDone={() => setEditing(undefined)}
          testId="kv-value-editor"
        />
      );
    return editing?.id === row.id && editing.field === "value" ? (
      <TextArea size="1" autoFocus className="kv-value-editor" value={row.value} onChange={(e) => update(row.id, { value: e.target.value })} onKeyDown={closeOnEscape} onBlur={() => setEditing(undefined)} />
    ) : (
      <Text as="div" size="1" className="kv-cell" onClick={() => !disabled && setEditing({ id: row.id, field: "value" })} data-testid="kv-value">
        {row.value || <Text color="gray">点击编辑</Text>}
      </Text>
    );
  };

  return (
    <div>
      <table ref={tableRef} className="kv-table" data-testid="kv-table" {...{ [CELL_EDITOR_ATTRIBUTE]: "true" }}>
        <colgroup>
          <col style={{ width: 48 }} />
          <col style={{ width: "35%" }} />
          <col />
          <col style={{ width: 48 }} />
        </colgroup>
        <thead>
          <tr>
            <th>
              <Checkbox
                disabled={disabled}
                aria-label="全部启用"
                checked={allEnabled ? true : someEnabled ? "indeterminate" : false}
                onCheckedChange={() => onChange(items.map((row) => ({ ...row, enabled: !allEnabled })))}
              />
            </th>
            <th>Key</th>
            <th>Value</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {items.map((row) => (
            <tr key={row.id} data-testid="kv-row">
              <td>
                <Checkbox disabled={disabled} aria-label="启用" checked={row.enabled} onCheckedChange={(checked) => update(row.id, { enabled: checked === true })} />
              </td>
              <td>
                {keyCell(row)}
                {showFileInput && (
                  <Select.Root
                    size="1"
                    disabled={disabled}
                    value={row.valueType ?? "text"}
                    onValueChange={(type) => {
                      if (type === "file") update(row.id, { valueType: "file", value: "" });
                      else {
                        onFileChange?.(row.key, null);
                        update(row.id, { valueType: "text" });
                      }
                    }}
                  >
                    <Select.Trigger variant="ghost" />
                    <Select.Content>
                      <Select.Item value="text">Text</Select.Item>
                      <Select.Item value="file">File</Select.Item>
                    </Select.Content>
                  </Select.Root>
                )}
              </td>
              <td>{valueCell(row)}</td>
              <td>
                <IconButton size="1" variant="ghost" color="red" aria-label="删除行" disabled={disabled || items.length <= 1} onClick={() => removeRow(row.id)}>
                  <TrashIcon />
                </IconButton>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <Button size="1" variant="ghost" disabled={disabled} onClick={addRow} data-testid="kv-add">
        <PlusIcon /> 添加行
      </Button>
    </div>
  );
}
