// A button whose hover panel offers the rule's variables and the built-in ones for insertion.
import { CodeIcon } from "@radix-ui/react-icons";
import { Box, Button, Grid, HoverCard, IconButton, Text, Tooltip } from "@radix-ui/themes";
import { useScopedToast } from "../../../../toast/Toaster";
import { BUILTIN_VARIABLES, type VariableSuggestion } from "../../model/variables";

export interface VariableInsertButtonProps {
  onInsert(text: string): void;
  variableSuggestions: readonly VariableSuggestion[];
}

export function VariableInsertButton({ onInsert, variableSuggestions }: VariableInsertButtonProps) {
  const toast = useScopedToast();
  const insert = (text: string) => {
    onInsert(text);
    toast.success("变量已插入");
  };
  return (
    <HoverCard.Root openDelay={100} closeDelay={200}>
      <HoverCard.Trigger>
        <IconButton size="1" variant="soft" aria-label="插入变量" data-testid="variable-insert">
          <CodeIcon />
        </IconButton>
      </HoverCard.Trigger>
      <HoverCard.Content size="1" maxWidth="420px" data-testid="variable-panel">
        <Text as="div" weight="bold" size="2" mb="2">
          插入变量
        </Text>
        <Text as="div" size="1" weight="medium" mb="1">
          动态变量
        </Text>
        {variableSuggestions.length === 0 ? (
          <Text as="div" size="1" color="gray" mb="2">
            暂无可用动态变量。在「匹配条件」中使用 * 号或指定 {"{name}"} 模板可自动在此提取变量。
          </Text>
        ) : (
          <Grid columns="2" gap="1" mb="2">
            {variableSuggestions.map((suggestion) => (
              <Tooltip key={suggestion.label} content={suggestion.documentation} delayDuration={500}>
                <Button size="1" variant="soft" onClick={() => insert(suggestion.label)}>
                  {suggestion.label}
                </Button>
              </Tooltip>
            ))}
          </Grid>
        )}
        <Text as="div" size="1" weight="medium" mb="1">
          内置变量
        </Text>
        <Box>
          {BUILTIN_VARIABLES.map(({ name, description }) => (
            <Button key={name} size="1" variant="ghost" className="builtin-variable" onClick={() => insert(`$${name}`)}>
              <Text weight="bold">${name}</Text>
              <Text color="gray">{description}</Text>
            </Button>
          ))}
        </Box>
      </HoverCard.Content>
    </HoverCard.Root>
  );
}
