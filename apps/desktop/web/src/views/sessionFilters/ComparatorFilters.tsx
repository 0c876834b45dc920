// The duration and size comparators of the header: an operator, a threshold and presets. Every
// edit switches the filter on; the store rounds the threshold and keeps it at 0 or above.
import { Button, Select, TextField } from "@radix-ui/themes";
import type { ComparisonOp, DurationFilter, SizeFilter, SizeUnit } from "../../stores/sessions/filters";
import { FunnelButton } from "./HeaderFilters";

export const KB = 1024;
export const MB = 1048576;

const DURATION_PRESETS = [2000, 1500, 3000];
const SIZE_PRESETS: { value: number; unit: SizeUnit }[] = [
  { value: 100, unit: "KB" },
  { value: 500, unit: "KB" },
  { value: 2, unit: "MB" },
  { value: 5, unit: "MB" },
];

/** A typed number, or 0 for text that is not one. */
const typedNumber = (text: string) => {
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
};

export const sizeThresholdBytes = (value: number, unit: SizeUnit) => Math.max(0, Math.round(value * (unit === "MB" ? MB : KB)));

function ComparatorHeader(props: { title: string; enabled: boolean; onClear(): void }) {
  return (
    <div className="header-filter-title">
      <strong>{props.title}</strong>
      <Button size="1" variant="ghost" disabled={!props.enabled} onClick={props.onClear}>
        清除
      </Button>
    </div>
  );
}

function OperatorSelect(props: { value: ComparisonOp; onChange(op: ComparisonOp): void }) {
  return (
    <Select.Root size="1" value={props.value} onValueChange={(op) => props.onChange(op === "lt" ? "lt" : "gt")}>
      <Select.Trigger aria-label="比较方式" />
      <Select.Content>
        <Select.Item value="gt">大于</Select.Item>
        <Select.Item value="lt">小于</Select.Item>
      </Select.Content>
    </Select.Root>
  );
}

export function HeaderDurationComparatorFilter(props: { value: DurationFilter; onChange(value: DurationFilter): void; onClear(): void }) {
  const { value, onChange } = props;
  return (
    <FunnelButton active={value.enabled} testId="header-filter-duration">
      <div className="header-filter">
        <ComparatorHeader title="耗时筛选" enabled={value.enabled} onClear={props.onClear} />
        <div className="header-filter-row">
          <OperatorSelect value={value.op} onChange={(op) => onChange({ ...value, enabled: true, op })} />
          <TextField.Root
            size="1"
            type="number"
            min={0}
            value={String(value.thresholdMs)}
            onChange={(e) => onChange({ ...value, enabled: true, thresholdMs: typedNumber(e.target.value) })}
            data-testid="duration-threshold"
          >
            <TextField.Slot side="right">ms</TextField.Slot>
          </TextField.Root>
        </div>
        <div className="header-filter-row">
          {DURATION_PRESETS.map((ms) => (
            <Button
              key={ms}
              size="1"
              variant={value.enabled && value.op === "gt" && value.thresholdMs === ms ? "solid" : "soft"}
              onClick={() => onChange({ enabled: true, op: "gt", thresholdMs: ms })}
            >
              {`> ${ms}ms`}
            </Button>
          ))}
        </div>
      </div>
    </FunnelButton>
  );
}

export function HeaderSizeComparatorFilter(props: { value: SizeFilter; onChange(value: SizeFilter): void; onClear(): void }) {
  const { value, onChange } = props;
  const edit = (change: Partial<Pick<SizeFilter, "op" | "inputValue" | "inputUnit">>) => {
    const next = { ...value, ...change, enabled: true };
    onChange({ ...next, thresholdBytes: sizeThresholdBytes(next.inputValue, next.inputUnit) });
  };
  return (
    <FunnelButton active={value.enabled} testId="header-filter-size">
      <div className="header-filter">
        <ComparatorHeader title="大小筛选" enabled={value.enabled} onClear={props.onClear} />
        <div className="header-filter-row">
          <OperatorSelect value={value.op} onChange={(op) => edit({ op })} />
          <TextField.Root
            size="1"
            type="number"
            min={0}
            style={{ width: 80 }}
            value={String(value.inputValue)}
            onChange={(e) => edit({ inputValue: Math.max(0, typedNumber(e.target.value)) })}
            data-testid="size-threshold"
          />
          <Select.Root size="1" value={value.inputUnit} onValueChange={(unit) => edit({ inputUnit: unit === "MB" ? "MB" : "KB" })}>
            <Select.Trigger aria-label="单位" />
            <Select.Content>
              <Select.Item value="KB">KB</Select.Item>
              <Select.Item value="MB">MB</Select.Item>
            </Select.Content>
          </Select.Root>
        </div>
        <div className="header-filter-row">
          {SIZE_PRESETS.map((preset) => (
            <Button
              key={`${preset.value}${preset.unit}`}
              size="1"
              variant={value.enabled && value.op === "gt" && value.inputValue === preset.value && value.inputUnit === preset.unit ? "solid" : "soft"}
              onClick={() =>
                onChange({ enabled: true, op: "gt", thresholdBytes: sizeThresholdBytes(preset.value, preset.unit), inputValue: preset.value, inputUnit: preset.unit })
              }
            >
              {`> ${preset.value}${preset.unit}`}
            </Button>
          ))}
        </div>
      </div>
    </FunnelButton>
  );
}
