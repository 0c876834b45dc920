import { Badge, Box, Card, Dialog, Flex, Grid, Heading, Text } from "@radix-ui/themes";
import { create } from "zustand";
import { useProxyStore } from "../../stores/proxyStore";
import { DialogToastProvider } from "../../toast/Toaster";
import { ApplicationPathDialog } from "./ApplicationPathDialog";
import { ConnectDocDialog } from "./ConnectDocDialog";
import {
  CONNECT_APP_CATEGORY_LABEL,
  CONNECT_APP_GROUP_META,
  CONNECT_APP_GROUP_ORDER,
  VISIBLE_CONNECT_APP_OPTIONS,
  type ConnectAppOption,
} from "./connectOptions";
import { useConnectAppExecutor } from "./useConnectAppExecutor";
import "./connect.css";

function PresetCard({ option, busy, running, onRun }: { option: ConnectAppOption; busy: boolean; running: boolean; onRun(): void }) {
  return (
    <Card
      asChild
      className="connect-card"
      data-accent={option.accent}
      data-testid={`connect-app-${option.id}`}
      aria-busy={running}
    >
      <button type="button" onClick={() => !busy && onRun()}>
        <Flex justify="between" align="center" mb="2">
          <span className="connect-card-icon" aria-hidden>
            {option.title.slice(0, 1)}
          </span>
          <Badge color={option.opensDoc ? "blue" : "gray"}>{running ? "处理中..." : option.actionLabel}</Badge>
        </Flex>
        <Text as="div" weight="bold" size="3">
          {option.title}
        </Text>
        <Text as="p" size="2" color="gray" className="connect-card-description">
          {option.description}
        </Text>
        <Flex justify="between" align="center" mt="2">
          <Badge variant="outline" color="gray">
            {option.tag}
          </Badge>
          <Text size="1" color="gray">
            {option.opensDoc ? "进入结构化说明" : "执行连接动作"}
          </Text>
        </Flex>
      </button>
    </Card>
  );
}

/** The connect center: the presets by group, each card running its preset. */
export function ConnectAppsDialog() {
  const running = useProxyStore((state) => state.isProxyRunning);
  const port = useProxyStore((state) => state.proxyPort);
  const { execute, launchingApp, docState, setDocState } = useConnectAppExecutor();

  return (
    <Flex direction="column" gap="4" data-testid="connect-apps">
      <Box>
        <Heading size="5">连接应用</Heading>
        <Text as="p" size="2" color="gray">
          选择一种接入方式。Kestrow 会按场景帮你启动应用，或生成更清晰的代理配置步骤和可复制命令。
        </Text>
        <Flex gap="2" mt="2">
          <Badge color={running ? "green" : "gray"}>{running ? "代理运行中" : "点击任一入口时自动启动代理"}</Badge>
          <Badge color="blue" data-testid="connect-port">
            当前端口: {port}
          </Badge>
        </Flex>
      </Box>
      {CONNECT_APP_GROUP_ORDER.map((category) => {
        const options = VISIBLE_CONNECT_APP_OPTIONS.filter((option) => option.category === category && option.enabled);
        if (!options.length) return null;
        return (
          <section key={category} data-testid={`connect-group-${category}`}>
            <Flex align="baseline" gap="2" mb="2">
              <Heading size="3">{CONNECT_APP_CATEGORY_LABEL[category]}</Heading>
              <Text size="2" color="gray">
                {CONNECT_APP_GROUP_META[category].hint}
              </Text>
              <Badge color="gray">{options.length}</Badge>
            </Flex>
            <Grid columns={{ initial: "1", sm: "2", md: "3", lg: "4" }} gap="3">
              {options.map((option) => (
                <PresetCard
                  key={option.id}
                  option={option}
                  busy={launchingApp !== null}
                  running={launchingApp === option.id}
                  onRun={() => void execute(option.id)}
                />
              ))}
            </Grid>
          </section>
        );
      })}
      <ConnectDocDialog open={docState.open} doc={docState.doc} onOpenChange={(open) => setDocState({ ...docState, open })} />
      <ApplicationPathDialog />
    </Flex>
  );
}

const useConnectAppsDialogOpen = create<{ open: boolean }>()(() => ({ open: false }));

/** Opens the connect-apps dialog of this window (the toolbar's badge and the palette call it). */
export function openConnectApps(): void {
  useConnectAppsDialogOpen.setState({ open: true });
}

/** The connect-apps dialog: 90 % of the window, 800 to 1200 px wide; its content lives only while open. */
export function ConnectAppsDialogHost() {
  const open = useConnectAppsDialogOpen((state) => state.open);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => useConnectAppsDialogOpen.setState({ open: next })}>
      <Dialog.Content className="connect-apps-dialog" maxWidth="1200px" aria-describedby={undefined}>
        <Dialog.Title className="connect-visually-hidden">连接应用</Dialog.Title>
        <DialogToastProvider>
          <ConnectAppsDialog />
        </DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}
