// A searchable picker of HTTP status codes, optionally from a lowest code up. A code typed in full
// is taken as it is, listed or not; anything else typed is refused with a line saying why.
import { Box, Text } from "@radix-ui/themes";
import { useState } from "react";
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

const HIGHEST_STATUS_CODE = 599;
const LOWEST_STATUS_CODE = 100;

/** The code a typed text names, when it is a whole code from `lowest` to 599. */
function typedStatusCode(text: string, lowest: number): number | undefined {
  const trimmed = text.trim();
  if (!/^\d{3}$/.test(trimmed)) return undefined;
  const code = Number.parseInt(trimmed, 10);
  return code >= lowest && code <= HIGHEST_STATUS_CODE ? code : undefined;
}

export function HttpStatusCodeSelect({ value, onChange, placeholder = "选择状态码", disabled, minCode, testId }: HttpStatusCodeSelectProps) {
  const [error, setError] = useState<string>();
  const current = value === undefined ? "" : String(value);
  const lowest = Math.max(minCode ?? LOWEST_STATUS_CODE, LOWEST_STATUS_CODE);
  const allowed = STATUS_ITEMS.filter((item) => minCode === undefined || item.code >= minCode);
  const report = (code: number) => {
    setError(undefined);
    onChange(code, STATUS_ITEMS.find((s) => s.code === code)?.message);
  };
  const itemsFor = (typed: string) => {
    const text = typed.trim().toLowerCase();
    if (!text || text === current) return allowed;
    return allowed.filter((item) => item.label.toLowerCase().includes(text));
  };
  return (
    <Box>
      <Combobox
        value={current}
        itemsFor={itemsFor}
        onSelect={(item) => report(Number.parseInt(item.value, 10))}
        onCommitText={(text) => {
          const code = typedStatusCode(text, lowest);
          if (code !== undefined) report(code);
          else setError(`状态码必须是 ${lowest} 到 ${HIGHEST_STATUS_CODE} 之间的整数`);
        }}
        onTextChange={() => setError(undefined)}
        placeholder={placeholder}
        emptyText="未找到匹配的状态码"
        disabled={disabled}
        testId={testId}
        aria-label="状态码"
        aria-invalid={error !== undefined}
      />
      {error && (
        <Text as="div" size="1" color="red" mt="1" data-testid="status-code-error">
          {error}
        </Text>
      )}
    </Box>
  );
}
