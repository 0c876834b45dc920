import { Box, Button, Code, Flex, Spinner, Text, TextField } from "@radix-ui/themes";
import { useStore } from "zustand";
import type { CommandTestStore } from "./commandTestStore";
import type { TestEntry } from "./testGroups";

export interface TestItemRowProps {
  entry: TestEntry;
  store: CommandTestStore;
  /** Runs the entry, after asking first when it is destructive. */
  onRun(entry: TestEntry): void;
}

export function TestItemRow({ entry, store, onRun }: TestItemRowProps) {
  const result = useStore(store, (state) => state.results[entry.name]);
  const typed = useStore(store, (state) => state.paramValues[entry.name]);
  const running = result?.status === "running";
  return (
    <Box className="command-test-row" data-testid={`test-entry-${entry.name}`} data-status={result?.status ?? "idle"}>
      <Flex align="center" gap="2">
        <Code size="2" style={{ flex: 1 }}>
          {entry.name}
        </Code>
        {entry.effect === "destructive" && (
          <Text size="1" color="red">
            asks first
          </Text>
        )}
        <Button size="1" disabled={running} onClick={() => onRun(entry)} aria-label={`Run ${entry.name}`}>
          {running ? <Spinner size="1" /> : "▶ Run"}
        </Button>
      </Flex>
      {entry.params?.map(([name, placeholder, defaultValue]) => (
        <Flex key={name} align="center" gap="2" mt="1">
          <Text size="1" className="command-test-param">
            {name}
          </Text>
          <TextField.Root
            size="1"
            style={{ flex: 1 }}
            placeholder={placeholder}
            value={typed?.[name] ?? defaultValue ?? ""}
            onChange={(event) => store.getState().setParam(entry.name, name, event.target.value)}
            aria-label={`${entry.name} ${name}`}
          />
        </Flex>
      ))}
      {result && result.status !== "running" && (
        <Box mt="1" className="command-test-result" data-result={result.status}>
          <Text size="1" weight="bold" color={result.status === "ok" ? "green" : "red"}>
            {result.status === "ok" ? "✓ Success" : "✗ Error"} {result.timeMs}ms
          </Text>
          <pre>{result.status === "ok" ? JSON.stringify(result.data ?? null, null, 2) : result.error}</pre>
        </Box>
      )}
    </Box>
  );
}
