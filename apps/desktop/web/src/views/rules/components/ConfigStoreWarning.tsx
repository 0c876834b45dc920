// A lasting warning while the data file holds entries the program cannot read. The program
// keeps such an entry in kestrow.dat exactly as it was and runs with the readable rules, so
// the user has to know which entries are not in force and how to replace them.
import { ExclamationTriangleIcon } from "@radix-ui/react-icons";
import { Callout, Flex, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { invoke, isDesktopShell } from "../../../shell";
import { useRulesStore } from "../rulesStore";

/** One unreadable entry, in file order; a whole unreadable section has the section as pointer. */
export interface ConfigStoreWarningEntry {
  section: string;
  pointer: string;
  id: string | null;
  reason: string;
}

const isWarningEntry = (value: unknown): value is ConfigStoreWarningEntry => {
  const entry = value as ConfigStoreWarningEntry;
  return (
    typeof value === "object" &&
    value !== null &&
    typeof entry.section === "string" &&
    typeof entry.pointer === "string" &&
    typeof entry.reason === "string" &&
    (entry.id === null || entry.id === undefined || typeof entry.id === "string")
  );
};

export function ConfigStoreWarning() {
  const [entries, setEntries] = useState<ConfigStoreWarningEntry[]>([]);
  const saveCount = useRulesStore((state) => state.saveCount);

  // Read when the dialog opens and again after each save; only the latest read's answer counts.
  useEffect(() => {
    if (!isDesktopShell) return;
    let current = true;
    invoke<unknown>("get_config_store_warnings")
      .then((answer) => {
        if (current) setEntries(Array.isArray(answer) ? answer.filter(isWarningEntry) : []);
      })
      // An older program lacks the command; it reports nothing then, so nothing is shown.
      .catch((error: unknown) => console.warn("读取 kestrow.dat 的警告失败:", error));
    return () => {
      current = false;
    };
  }, [saveCount]);

  if (entries.length === 0) return null;
  return (
    <Callout.Root color="amber" size="1" role="alert" data-testid="config-store-warning" m="3" mb="0">
      <Callout.Icon>
        <ExclamationTriangleIcon />
      </Callout.Icon>
      <Flex direction="column" gap="1">
        <Callout.Text weight="medium">kestrow.dat 中有 {entries.length} 个条目无法读取</Callout.Text>
        {entries.map((entry, index) => (
          <Text as="p" size="1" key={`${entry.pointer}-${index}`} data-testid="config-store-warning-entry">
            「{entry.id ?? entry.pointer}」：{entry.reason}
          </Text>
        ))}
        <Callout.Text size="1">
          这些条目已原样保留在 kestrow.dat 中，未被修改，其余规则照常生效；保存相同 ID 的规则将替换对应条目。
        </Callout.Text>
      </Flex>
    </Callout.Root>
  );
}
