// The method picker: each method in its colour, optionally with "Follow Request" (no rewrite).
import { Select, Text } from "@radix-ui/themes";
import { getMethodColor } from "../helpers/httpMethods";

const METHODS = ["GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"] as const;
export const FOLLOW_REQUEST_METHOD = "NONE";

export interface HttpMethodSelectProps {
  method: string;
  isFollow?: boolean;
  onChange(method: string): void;
  style?: React.CSSProperties;
  disabled?: boolean;
  testId?: string;
}

export function HttpMethodSelect({ method, isFollow, onChange, style, disabled, testId }: HttpMethodSelectProps) {
  return (
    <Select.Root size="1" value={method} onValueChange={onChange} disabled={disabled}>
      <Select.Trigger style={style} data-testid={testId} aria-label="Method" />
      <Select.Content>
        {METHODS.map((m) => (
          <Select.Item key={m} value={m}>
            <Text weight="bold" color={getMethodColor(m)}>
              {m}
            </Text>
          </Select.Item>
        ))}
        {isFollow && (
          <>
            <Select.Separator />
            <Select.Item value={FOLLOW_REQUEST_METHOD}>
              <Text weight="bold" color={getMethodColor(FOLLOW_REQUEST_METHOD)}>
                Follow Request
              </Text>
            </Select.Item>
          </>
        )}
      </Select.Content>
    </Select.Root>
  );
}
