// Turning a match's wildcards into named templates, and the examples of both kinds of variable.
import { InfoCircledIcon } from "@radix-ui/react-icons";
import { Box, Button, Code, Flex, IconButton, Popover, Text, TextField } from "@radix-ui/themes";
import { useState } from "react";
import type { RuleMatchConfig } from "../model/types";
import { previewTemplateConversion } from "../model/variables";

const EXAMPLES = [
  {
    title: "Wildcard Variable",
    note: "通配符变量，按位置用 $1 $2 引用",
    address: "https://*.example.com/api/*/users",
    target: "http://localhost:3000/api/$1/users/$2",
  },
  {
    title: "Template Variable",
    note: "命名模板变量，用 $name 引用",
    address: "https://{region}.example.com/users/{id}",
    target: "http://localhost:3000/api/$region/users/$id",
  },
];

export function UrlExamplesPopover() {
  return (
    <Popover.Root>
      <Popover.Trigger>
        <IconButton size="1" variant="ghost" color="gray" aria-label="变量示例">
          <InfoCircledIcon />
        </IconButton>
      </Popover.Trigger>
      <Popover.Content size="1" maxWidth="420px">
        {EXAMPLES.map((example) => (
          <Box key={example.title} mb="2">
            <Text as="div" size="2" weight="bold">
              {example.title}
            </Text>
            <Text as="div" size="1" color="gray">
              {example.note}
            </Text>
            <Code size="1">{example.address}</Code>
            <Text as="div" size="1">
              MapRemote → <Code size="1">{example.target}</Code>
            </Text>
          </Box>
        ))}
      </Popover.Content>
    </Popover.Root>
  );
}

const defaultNames = (count: number) => Array.from({ length: count }, (_, i) => `var${i + 1}`);

export function NamedTemplateBox({ match, wildcards, readOnly, onApply }: { match: RuleMatchConfig; wildcards: number; readOnly: boolean; onApply(names: string[]): void }) {
  const [names, setNames] = useState<string[]>();
  const preview = names ? previewTemplateConversion(match, names) : undefined;
  return (
    <Box className="named-template-box" data-testid="named-template-box" mt="2">
      <Flex align="center" gap="2">
        <Text size="1" color="amber" style={{ flex: 1 }}>
          {wildcards > 3 ? "通配符较多，建议转换为命名模板" : "可转换为命名模板以提高可读性"}
        </Text>
        <Button size="1" variant="soft" disabled={readOnly} data-testid="named-template-convert" onClick={() => setNames(defaultNames(wildcards))}>
          转换
        </Button>
      </Flex>
      {names && preview && (
        <Box mt="2" data-testid="named-template-panel">
          <Text as="div" size="2" weight="bold" mb="1">
            命名模板
          </Text>
          <Flex gap="2" wrap="wrap">
            {names.map((name, index) => (
              <Flex key={index} align="center" gap="1">
                <Text size="1">${index + 1}</Text>
                <TextField.Root
                  size="1"
                  defaultValue={name}
                  data-testid="named-template-name"
                  // An emptied field keeps its previous name.
                  onChange={(e) => e.target.value.trim() && setNames(names.map((n, i) => (i === index ? e.target.value.trim() : n)))}
                />
              </Flex>
            ))}
          </Flex>
          <Text as="div" size="1" mt="1">
            域名: {preview.domains}
          </Text>
          <Text as="div" size="1">
            路径: {preview.path}
          </Text>
          <Flex gap="2" mt="2">
            <Button size="1" variant="soft" color="gray" onClick={() => setNames(undefined)}>
              取消
            </Button>
            <Button
              size="1"
              data-testid="named-template-apply"
              onClick={() => {
                onApply(names);
                setNames(undefined);
              }}
            >
              应用
            </Button>
          </Flex>
        </Box>
      )}
    </Box>
  );
}
