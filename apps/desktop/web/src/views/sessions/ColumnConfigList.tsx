import { DragHandleDots2Icon } from "@radix-ui/react-icons";
import { Button, Checkbox, Flex, Text } from "@radix-ui/themes";
import { useState } from "react";
import { copyDefaultColumns, type ColumnConfig } from "../../stores/columnConfig";
import { useProxyStore } from "../../stores/proxyStore";

export interface ColumnConfigListProps {
  columns: ColumnConfig[];
  onReorder(from: number, to: number): void;
  onToggle(key: string): void;
  onReset(): void;
}

/** The column list: drag a row onto another to move it there; the box shows or hides a column. */
export function ColumnConfigList({ columns, onReorder, onToggle, onReset }: ColumnConfigListProps) {
  const [dragged, setDragged] = useState<number>();
  return (
    <Flex direction="column" gap="1" data-testid="column-config-list">
      <Text weight="bold" size="2">
        显示列
      </Text>
      {columns.map((column, index) => (
        <Flex
          key={column.key}
          align="center"
          gap="2"
          className="column-config-item"
          draggable
          data-testid={`column-toggle-${column.key}`}
          onDragStart={() => setDragged(index)}
          onDragOver={(event) => event.preventDefault()}
          onDrop={() => {
            if (dragged !== undefined && dragged !== index) onReorder(dragged, index);
            setDragged(undefined);
          }}
          onClick={() => !column.required && onToggle(column.key)}
        >
          <DragHandleDots2Icon />
          <Checkbox
            checked={column.visible}
            disabled={column.required}
            onClick={(event) => event.stopPropagation()}
            onCheckedChange={() => !column.required && onToggle(column.key)}
          />
          <Text size="2">{column.label}</Text>
        </Flex>
      ))}
      <Button size="1" variant="soft" mt="2" onClick={onReset}>
        重置默认
      </Button>
    </Flex>
  );
}

/** The column list of the session table, kept in the proxy store and stored on each change. */
export function StoredColumnConfigList() {
  const columns = useProxyStore((s) => s.columns);
  const updateColumns = useProxyStore((s) => s.updateColumns);
  return (
    <ColumnConfigList
      columns={columns}
      onToggle={(key) =>
        updateColumns((list) => list.map((c) => (c.key === key && !c.required ? { ...c, visible: !c.visible } : c)), { persist: true })
      }
      onReorder={(from, to) =>
        updateColumns(
          (list) => {
            const next = list.slice();
            const [moved] = next.splice(from, 1);
            next.splice(to, 0, moved!);
            return next;
          },
          { persist: true },
        )
      }
      onReset={() => updateColumns(() => copyDefaultColumns(), { persist: true })}
    />
  );
}
