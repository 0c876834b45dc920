// The method picker: each method in its colour, optionally with "Follow Request" (no rewrite).
import { Select, Text } from "@radix-ui/themes";

export const METHOD_COLORS = {
  GET: "green",
  POST: "indigo",
  PUT: "amber",
  DELETE: "red",
  PATCH: "violet",
  HEAD: "pink",
  OPTIONS: "gold",
  CONNECT: "cyan",
  NONE: "gray",
} as const;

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

const colorOf = (method: string) => METHOD_COLORS[method as keyof typeof METHOD_COLORS] ?? "gray";

export function HttpMethodSelect({ method, isFollow, onChange, style, disabled, testId }: HttpMethodSelectProps) {
  return (
    <Select.Root size="1" value={method} onValueChange={onChange} disabled={disabled}>
      <Select.Trigger style={style} data-testid={testId} aria-label="Method" />
      <Select.Content>
        {METHODS.map((m) => (
          <Select.Item key={m} value={m}>
            <Text weight="bold" color={colorOf(m)}>
              {m}
            </Text>
          </Select.Item>
        ))}
        {isFollow && (
          <>
            <Select.Separator />
            <Select.Item value={FOLLOW_REQUEST_METHOD}>
              <Text weight="bold" color={colorOf(FOLLOW_REQUEST_METHOD)}>
                Follow Request
              </Text>
            </Select.Item>
          </>
        )}
      </Select.Content>
    </Select.Root>
  );
}
