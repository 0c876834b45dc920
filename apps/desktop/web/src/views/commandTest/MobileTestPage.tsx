// The command test page ("/mobile-test"): every native command callable by hand. It is a developer's
// tool, so it shows only after the developer setting turned it on.
import { Badge, Box, Button, Flex, Heading, IconButton, Text } from "@radix-ui/themes";
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { confirm } from "../../shell";
import { COMMAND_TEST_PAGE_KEY, getPreferenceStore } from "../../stores/preferenceStore";
import { createCommandTestStore, type CommandTestStore } from "./commandTestStore";
import { TestItemRow } from "./TestItemRow";
import { allTestEntries, testGroups, type TestEntry, type TestGroup } from "./testGroups";
import "./commandTest.css";


type Gate = "loading" | "on" | "off";

function useDeveloperGate(): Gate {
  const [gate, setGate] = useState<Gate>("loading");
  useEffect(() => {
    let live = true;
    getPreferenceStore()
      .then((store) => store?.get<boolean>(COMMAND_TEST_PAGE_KEY))
      .then((enabled) => live && setGate(enabled === true ? "on" : "off"))
      .catch((error: unknown) => {
        console.error("Failed to read the developer setting:", error);
        if (live) setGate("off");
      });
    return () => {
      live = false;
    };
  }, []);
  return gate;
}

/** Runs an entry; a destructive one only after the user agreed. */
async function runWithConsent(store: CommandTestStore, entry: TestEntry): Promise<void> {
  if (entry.effect === "destructive") {
    const agreed = await confirm(`${entry.name} changes Kestrow's state (it may stop the proxy, delete data or exit). Run it?`, {
      title: `Run ${entry.name}?`,
    });
    if (!agreed) return;
  }
  await store.getState().runEntry(entry);
}

function GroupSection({ group, store }: { group: TestGroup; store: CommandTestStore }) {
  const open = useStore(store, (state) => !!state.openGroups[group.label]);
  const results = useStore(store, (state) => state.results);
  const ok = group.entries.filter((entry) => results[entry.name]?.status === "ok").length;
  const failed = group.entries.filter((entry) => results[entry.name]?.status === "error").length;
  const toggle = () => store.getState().toggleGroup(group.label);
  return (
    <Box className="command-test-group" data-testid={`test-group-${group.label}`}>
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        className="command-test-group-header"
        onClick={toggle}
        onKeyDown={(event) => event.key === "Enter" && toggle()}
      >
        <Text weight="bold">
          {group.emoji} {group.label}
        </Text>{" "}
        <Badge>
          {group.entries.length}
          {ok > 0 && ` · ✓${ok}`}
          {failed > 0 && ` · ✗${failed}`}
        </Badge>
      </div>
      {open && group.entries.map((entry) => <TestItemRow key={entry.name} entry={entry} store={store} onRun={(e) => void runWithConsent(store, e)} />)}
    </Box>
  );
}

function CommandTestPage({ store }: { store: CommandTestStore }) {
  const results = useStore(store, (state) => state.results);
  const total = useMemo(() => allTestEntries().length, []);
  const values = Object.values(results);
  const count = (status: string) => values.filter((result) => result.status === status).length;
  const running = count("running");
  const top = useRef<HTMLDivElement>(null);
  return (
    <Box className="command-test-page" data-testid="command-test-page" ref={top}>
      <Heading size="5" mb="2">
        🧪 Mobile API Test
      </Heading>
      <Flex gap="3" mb="2" data-testid="command-test-counters">
        <Text>Total: {total}</Text>
        <Text color="green">✓ {count("ok")}</Text>
        <Text color="red">✗ {count("error")}</Text>
        {running > 0 && <Text color="amber">⏳ {running}</Text>}
      </Flex>
      <Flex gap="2" mb="3">
        <Button onClick={() => void store.getState().runAll()}>▶ Run All (no params)</Button>
        <Button variant="soft" color="gray" onClick={() => store.getState().clear()}>
          ✕ Clear
        </Button>
      </Flex>
      <Flex direction="column" gap="2">
        {testGroups.map((group) => (
          <GroupSection key={group.label} group={group} store={store} />
        ))}
      </Flex>
      <IconButton className="command-test-top" aria-label="Scroll to top" onClick={() => top.current?.scrollIntoView({ behavior: "smooth" })}>
        ↑
      </IconButton>
    </Box>
  );
}

export function MobileTestPage() {
  const gate = useDeveloperGate();
  const [store] = useState(() => createCommandTestStore(testGroups));
  return (
    <Box className="app-canvas command-test-frame" data-testid="view-mobile-test" data-gate={gate}>
      {gate === "on" && <CommandTestPage store={store} />}
      {gate === "off" && (
        <Box p="5">
          <Heading size="4">Command test page is off</Heading>
          <Text as="p" color="gray">
            Turn on the developer setting “Command test page” to call native commands by hand here.
          </Text>
        </Box>
      )}
    </Box>
  );
}
