// The rules dialog over the main window, and the same view on its own route.
import { Box, Dialog, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { DialogToastProvider } from "../../../toast/Toaster";
import { ConfigStoreWarning } from "./ConfigStoreWarning";
import { RuleEditor } from "./RuleEditor";
import { RuleList } from "./RuleList";
import { BypassRulesPage } from "../pages/BypassRulesPage";
import { DnsConfigPage } from "../pages/DnsConfigPage";
import { DownstreamProxyPage } from "../pages/DownstreamProxyPage";
import { RateLimitsPage } from "../pages/RateLimitsPage";
import { SettingsPage } from "../pages/SettingsPage";

export const OPEN_RULES_CONFIG_EVENT = "open-rules-config";
export type RulesSection = "rules" | "bypass-rules" | "downstream-proxy" | "dns" | "rate-limits" | "settings";

const SIDEBAR: Array<{ id: RulesSection; label: string }> = [
  { id: "rules", label: "转发规则" },
  { id: "bypass-rules", label: "Bypass 规则" },
  { id: "downstream-proxy", label: "外部代理规则" },
  { id: "dns", label: "DNS 配置" },
  { id: "settings", label: "设置" },
];

function AppSidebar({ activeSection, onSectionChange }: { activeSection: RulesSection; onSectionChange(id: RulesSection): void }) {
  return (
    <Flex direction="column" width="224px" p="3" gap="1" className="rules-sidebar" flexShrink="0">
      <Heading size="3">Kestrow</Heading>
      <Text size="1" color="gray" mb="2">
        规则管理
      </Text>
      {SIDEBAR.map((entry) => (
        <button
          key={entry.id}
          type="button"
          className="rules-sidebar-entry"
          data-active={entry.id === activeSection}
          data-testid={`rules-section-${entry.id}`}
          onClick={() => onSectionChange(entry.id)}
        >
          {entry.label}
        </button>
      ))}
      <Flex flexGrow="1" />
      <Text size="1" color="gray">
        Version 1.0.0
      </Text>
    </Flex>
  );
}

const LIST_MIN = 25;
const LIST_MAX = 50;

/** The rule list beside the editor, split by a handle the user drags. */
export function Rules() {
  const [listPercent, setListPercent] = useState(LIST_MIN);
  const container = useRef<HTMLDivElement>(null);

  const startResize = (event: ReactPointerEvent) => {
    const box = container.current?.getBoundingClientRect();
    if (!box) return;
    (event.target as Element).setPointerCapture?.(event.pointerId);
    const move = (e: PointerEvent) => {
      const percent = ((e.clientX - box.left) / box.width) * 100;
      setListPercent(Math.min(LIST_MAX, Math.max(LIST_MIN, percent)));
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
  };

  return (
    <Flex ref={container} height="100%" minHeight="0" data-testid="rules-section">
      <Box style={{ width: `${listPercent}%` }} minHeight="0" className="rules-list-pane">
        <RuleList />
      </Box>
      <div className="rules-resize-handle" role="separator" aria-orientation="vertical" onPointerDown={startResize} />
      <Box flexGrow="1" minWidth="40%" minHeight="0" className="rules-editor-pane">
        <RuleEditor />
      </Box>
    </Flex>
  );
}

const PAGES: Record<RulesSection, () => React.JSX.Element> = {
  rules: Rules,
  "bypass-rules": BypassRulesPage,
  "downstream-proxy": DownstreamProxyPage,
  dns: DnsConfigPage,
  "rate-limits": RateLimitsPage,
  settings: SettingsPage,
};

function SectionPage({ section }: { section: RulesSection }) {
  const Page = PAGES[section];
  return (
    <Box height="100%" style={{ overflow: "auto" }}>
      <Page />
    </Box>
  );
}

/** The sidebar and the active section; follows later changes of `initialSection`. */
export function Index({ initialSection }: { initialSection?: RulesSection }) {
  const [section, setSection] = useState<RulesSection>(initialSection ?? "bypass-rules");
  useEffect(() => {
    if (initialSection) setSection(initialSection);
  }, [initialSection]);
  return (
    <Flex height="100%" minHeight="0">
      <AppSidebar activeSection={section} onSectionChange={setSection} />
      <Flex direction="column" flexGrow="1" minWidth="0" minHeight="0">
        <ConfigStoreWarning />
        <Box flexGrow="1" minHeight="0">
          <SectionPage section={section} />
        </Box>
      </Flex>
    </Flex>
  );
}

/** The route's page: the same view in a window of its own. */
export function RulesPage() {
  return (
    <DialogToastProvider>
      <Box height="100vh" className="app-canvas" data-testid="view-bypass-rules">
        <Index />
      </Box>
    </DialogToastProvider>
  );
}

export interface OpenRulesConfigDetail {
  section?: RulesSection;
  ruleId?: string;
}

/** Opens the rules dialog at a section, naming a rule to show when given. */
export function openRulesConfig(detail: OpenRulesConfigDetail = {}) {
  window.dispatchEvent(new CustomEvent<OpenRulesConfigDetail>(OPEN_RULES_CONFIG_EVENT, { detail }));
}

/** The modal rules dialog of the main window, opened by the "open-rules-config" window event. */
export function RulesDialogHost() {
  const [section, setSection] = useState<RulesSection | undefined>();
  useEffect(() => {
    const open = (event: Event) => {
      const detail = (event as CustomEvent<OpenRulesConfigDetail>).detail ?? {};
      const url = new URL(window.location.href);
      if (detail.ruleId) url.searchParams.set("ruleId", detail.ruleId);
      else url.searchParams.delete("ruleId");
      window.history.replaceState(window.history.state, "", url.toString());
      setSection(detail.section ?? "rules");
    };
    window.addEventListener(OPEN_RULES_CONFIG_EVENT, open);
    return () => window.removeEventListener(OPEN_RULES_CONFIG_EVENT, open);
  }, []);

  return (
    <Dialog.Root open={section !== undefined} onOpenChange={(open) => !open && setSection(undefined)}>
      <Dialog.Content
        className="rules-dialog"
        maxWidth="1600px"
        style={{ width: "95vw", minWidth: 800, height: "90vh", padding: 0 }}
        onPointerDownOutside={(event) => event.preventDefault()}
        onInteractOutside={(event) => event.preventDefault()}
        aria-describedby={undefined}
        data-testid="rules-dialog"
      >
        <Dialog.Title className="visually-hidden">规则管理</Dialog.Title>
        <DialogToastProvider>{section && <Index initialSection={section} />}</DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}
