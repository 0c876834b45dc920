// Names a target or path refers to that nothing defines; the action can still be saved.
import { Text } from "@radix-ui/themes";
import { findUndefinedVariables, type VariableSuggestion } from "../../model/variables";

export function UndefinedVariableHint({ text, variableSuggestions }: { text: string; variableSuggestions: readonly VariableSuggestion[] }) {
  const missing = findUndefinedVariables(text, variableSuggestions);
  if (!missing.length) return null;
  return (
    <Text as="div" size="1" color="red" data-testid="undefined-variables">
      未定义变量: {missing.join(", ")}
    </Text>
  );
}
