// The bar under a body or header tab: viewer choice, the JSON filter, and the copy actions.
import { Badge, Button, Select, TextField } from "@radix-ui/themes";
import { useEffect, useRef, useState } from "react";
import type { JsonFilterTool } from "./jsonFilter";
import { getViewTypeLabel, type ViewType } from "./viewTypes";

export interface ActionBarProps {
  viewType?: ViewType;
  viewTypes?: readonly ViewType[];
  onViewTypeChange?(type: ViewType): void;
  onCopy?(): void;
  onCopyJson?(): void;
  onSortKeys?(): void;
  jsonFilterTool?: JsonFilterTool;
  jsonFilterExpression?: string;
  onJsonFilterToolChange?(tool: JsonFilterTool): void;
  onJsonFilterExpressionChange?(expression: string): void;
  disabled?: boolean;
}

const TOOL_TRIGGER_LABELS: Record<JsonFilterTool, string> = { none: "工具", jq: "jq过滤器", jsonpath: "JSONPath" };
const PLACEHOLDERS: Record<Exclude<JsonFilterTool, "none">, string> = {
  jq: "输入 jq 语法，例如 $.*.id",
  jsonpath: "输入 JSONPath 语法，例如 $..id",
};
export const FILTER_DEBOUNCE_MS = 300;

function FilterExpressionField(props: { tool: Exclude<JsonFilterTool, "none">; expression: string; onChange(expression: string): void }) {
  const [text, setText] = useState(props.expression);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;

  // A new expression from outside (another session, the tool switched off) replaces the field's text.
  useEffect(() => setText(props.expression), [props.expression]);
  useEffect(() => () => clearTimeout(timer.current), []);

  return (
    <TextField.Root
      size="1"
      style={{ width: 240 }}
      value={text}
      placeholder={PLACEHOLDERS[props.tool]}
      data-testid="json-filter-expression"
      onChange={(event) => {
        const next = event.target.value;
        setText(next);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => onChange.current(next), FILTER_DEBOUNCE_MS);
      }}
    />
  );
}

export function ActionBar(props: ActionBarProps) {
  const { viewType, viewTypes, onViewTypeChange, disabled } = props;
  const tool = props.jsonFilterTool ?? "none";
  const isJson = viewType === "json";
  const showFilter = isJson && !!props.onJsonFilterToolChange && !!props.onJsonFilterExpressionChange;
  return (
    <div className="body-action-bar" data-testid="body-action-bar">
      <div className="body-action-group">
        {viewTypes && viewType && onViewTypeChange && (
          <>
            <span className="body-action-label">Viewer</span>
            {viewTypes.map((type) => (
              <Badge
                key={type}
                size="1"
                variant={type === viewType ? "solid" : "soft"}
                className="body-view-type"
                data-testid={`view-type-${type}`}
                data-active={type === viewType}
                onClick={() => onViewTypeChange(type)}
              >
                {getViewTypeLabel(type)}
              </Badge>
            ))}
          </>
        )}
      </div>
      <div className="body-action-group">
        {showFilter && (
          <>
            <Select.Root size="1" value={tool} onValueChange={(value) => props.onJsonFilterToolChange!(value as JsonFilterTool)}>
              <Select.Trigger data-testid="json-filter-tool">{TOOL_TRIGGER_LABELS[tool]}</Select.Trigger>
              <Select.Content>
                <Select.Item value="none">关闭</Select.Item>
                <Select.Item value="jq">jq过滤器</Select.Item>
                <Select.Item value="jsonpath">JSONPath</Select.Item>
              </Select.Content>
            </Select.Root>
            {tool !== "none" && (
              <FilterExpressionField key={tool} tool={tool} expression={props.jsonFilterExpression ?? ""} onChange={props.onJsonFilterExpressionChange!} />
            )}
          </>
        )}
      </div>
      <div className="body-action-group">
        {isJson && props.onSortKeys && (
          <Button size="1" variant="ghost" disabled={disabled} onClick={props.onSortKeys} data-testid="body-sort-json">
            排序
          </Button>
        )}
        {isJson && props.onCopyJson && (
          <Button size="1" variant="ghost" disabled={disabled} onClick={props.onCopyJson} data-testid="body-copy-json">
            复制 JSON
          </Button>
        )}
        {props.onCopy && (
          <Button size="1" variant="ghost" disabled={disabled} onClick={props.onCopy} data-testid="body-copy">
            复制
          </Button>
        )}
      </div>
    </div>
  );
}
