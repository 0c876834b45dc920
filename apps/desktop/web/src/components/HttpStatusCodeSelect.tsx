// A searchable picker of HTTP status codes, optionally from a lowest code up.
import { STATUS_ITEMS } from "../helpers/httpStatus";
import { Combobox } from "./Combobox";

export interface HttpStatusCodeSelectProps {
  value?: number;
  onChange(code: number, phrase?: string): void;
  placeholder?: string;
  disabled?: boolean;
  minCode?: number;
  testId?: string;
}

export function HttpStatusCodeSelect({ value, onChange, placeholder = "选择状态码", disabled, minCode, testId }: HttpStatusCodeSelectProps) {
  const current = value === undefined ? "" : String(value);
  const allowed = STATUS_ITEMS.filter((item) => minCode === undefined || item.code >= minCode);
  const itemsFor = (typed: string) => {
    const text = typed.trim().toLowerCase();
    if (!text || text === current) return allowed;
    return allowed.filter((item) => item.value === current || item.label.toLowerCase().includes(text));
  };
  return (
    <Combobox
      value={current}
      itemsFor={itemsFor}
      onSelect={(item) => {
        const code = Number.parseInt(item.value, 10);
        onChange(code, STATUS_ITEMS.find((s) => s.code === code)?.message);
      }}
      placeholder={placeholder}
      emptyText="未找到匹配的状态码"
      disabled={disabled}
      testId={testId}
      aria-label="状态码"
    />
  );
}
