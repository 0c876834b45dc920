import { Select } from "@radix-ui/themes";

export interface LanguageOption {
  value: string;
  label: string;
}

/** The language menu of a tool. */
export function LanguageSelect({ value, options, onChange }: { value: string; options: readonly LanguageOption[]; onChange(value: string): void }) {
  return (
    <Select.Root value={value} onValueChange={onChange}>
      <Select.Trigger aria-label="Language" />
      <Select.Content>
        {options.map((option) => (
          <Select.Item key={option.value} value={option.value}>
            {option.label}
          </Select.Item>
        ))}
      </Select.Content>
    </Select.Root>
  );
}
