// A labelled row of a rule form, with an optional note and error line under it.
import { Box, Text } from "@radix-ui/themes";
import type { ReactNode } from "react";

export interface FormFieldProps {
  label: string;
  note?: ReactNode;
  error?: string;
  labelSize?: "1" | "2";
  children: ReactNode;
}

export function FormField({ label, note, error, labelSize = "1", children }: FormFieldProps) {
  return (
    <Box>
      <Text as="div" size={labelSize} weight="medium" mb="1">
        {label}
      </Text>
      {children}
      {note && (
        <Text as="div" size="1" color="gray" mt="1">
          {note}
        </Text>
      )}
      {error && (
        <Text as="div" size="1" color="red" data-testid="field-error">
          {error}
        </Text>
      )}
    </Box>
  );
}
