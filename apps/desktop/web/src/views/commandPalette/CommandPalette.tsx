// The command palette: a search field over the command registry that recognises pasted input and
// raises the commands that take it.
import { Badge, Dialog, Flex, Kbd, Text, TextArea, TextField } from "@radix-ui/themes";
import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n/translations";
import "./commandPalette.css";
import { detectCommandInput } from "./detectInput";
import { FILTER_TAGS, type CommandRunContext, type DetectedCommandInput, type FilterTag, type PaletteCommand } from "./paletteTypes";
import { getRankedCommands } from "./ranking";

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  commands: readonly PaletteCommand[];
  language: string;
  shortcutLabel?: string;
  onExecute?(commandId: string, context: CommandRunContext): void;
}

const FOCUS_DELAY_MS = 50;

/** The detection of the deferred text; until it has answered, the text counts as plain. */
function useDetectedInput(text: string): DetectedCommandInput {
  const [detected, setDetected] = useState<DetectedCommandInput>({ rawInput: text, intent: "plain-text" });
  useEffect(() => {
    let live = true;
    void detectCommandInput(text).then((result) => live && setDetected(result));
    return () => {
      live = false;
    };
  }, [text]);
  return detected.rawInput === text ? detected : { rawInput: text, intent: "plain-text" };
}

/** Rows grouped by category, groups in the order their first row is ranked. */
function groupByCategory<T extends { command: PaletteCommand }>(rows: readonly T[]): [string, T[]][] {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const group = groups.get(row.command.category) ?? [];
    group.push(row);
    groups.set(row.command.category, group);
  }
  return [...groups];
}

export function CommandPalette({ open, onOpenChange, commands, language, shortcutLabel, onExecute }: CommandPaletteProps) {
  const t = (key: string) => translate(language, `commandPalette.${key}`);
  const [input, setInput] = useState("");
  const [pickedFilter, setPickedFilter] = useState<FilterTag>();
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  // A pasted raw request keeps its lines: the text is then edited in a multi-line field.
  const multiline = /[\r\n]/.test(input);
  useEffect(() => {
    const target = multiline ? area.current : field.current;
    if (!target || document.activeElement === target) return;
    target.focus();
    target.setSelectionRange(target.value.length, target.value.length);
  }, [multiline]);
  const deferred = useDeferredValue(input);
  const detected = useDetectedInput(deferred);
  const filterTag: FilterTag = pickedFilter ?? (deferred.trim() && detected.intent !== "plain-text" ? "recommended" : "all");
  const ranked = useMemo(
    () => getRankedCommands({ commands, query: deferred, language, filterTag, detectedInput: detected }),
    [commands, deferred, language, filterTag, detected],
  );
  const groups = useMemo(() => groupByCategory(ranked.map((row, index) => ({ ...row, index }))), [ranked]);

  useEffect(() => setActive(0), [deferred, filterTag, detected.intent]);
  useEffect(() => {
    if (!open) {
      setInput("");
      setPickedFilter(undefined);
      return;
    }
    const timer = setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open]);

  const execute = (command: PaletteCommand) => {
    const context: CommandRunContext = { rawInput: deferred, intent: detected.intent, parsed: detected };
    onOpenChange(false);
    if (onExecute) onExecute(command.id, context);
    else command.run(context);
  };

  const onPaste = (event: React.ClipboardEvent<HTMLInputElement>) => {
    // A one-line field drops the line breaks of what is pasted into it.
    const text = event.clipboardData.getData("text/plain");
    if (!/[\r\n]/.test(text)) return;
    event.preventDefault();
    const target = event.currentTarget;
    const start = target.selectionStart ?? input.length;
    const end = target.selectionEnd ?? input.length;
    setInput(input.slice(0, start) + text + input.slice(end));
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (!ranked.length) return;
    if (event.key === "Enter" && event.shiftKey) return;
    if (event.key === "ArrowDown") setActive((i) => (i + 1) % ranked.length);
    else if (event.key === "ArrowUp") setActive((i) => (i - 1 + ranked.length) % ranked.length);
    else if (event.key === "Enter") execute(ranked[active]!.command);
    else return;
    event.preventDefault();
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content className="command-palette" maxWidth="680px" aria-label={t("label")} aria-describedby={undefined} data-testid="command-palette">
        <Dialog.Title className="visually-hidden">{t("label")}</Dialog.Title>
        {multiline ? (
          <TextArea
            ref={area}
            size="3"
            rows={8}
            value={input}
            placeholder={t("placeholder")}
            className="command-palette-multiline"
            data-testid="command-palette-input"
            data-intent={detected.intent}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={onKeyDown}
          />
        ) : (
          <TextField.Root
            ref={field}
            size="3"
            value={input}
            placeholder={t("placeholder")}
            data-testid="command-palette-input"
            data-intent={detected.intent}
            onChange={(event) => setInput(event.target.value)}
            onPaste={onPaste}
            onKeyDown={onKeyDown}
          >
            <TextField.Slot side="right">
              <Kbd>{shortcutLabel || t("shortcut")}</Kbd>
            </TextField.Slot>
          </TextField.Root>
        )}
        <Flex gap="1" wrap="wrap" my="2" data-testid="command-palette-filters">
          {FILTER_TAGS.map((tag) => (
            <Badge
              key={tag}
              asChild
              size="2"
              variant={tag === filterTag ? "solid" : "soft"}
              color={tag === filterTag ? undefined : "gray"}
            >
              <button type="button" className="command-palette-chip" data-filter={tag} data-active={tag === filterTag} onClick={() => setPickedFilter(tag)}>
                {t(`filters.${tag}`)}
              </button>
            </Badge>
          ))}
        </Flex>
        <div className="command-palette-list" role="listbox" data-testid="command-palette-list">
          {!ranked.length && (
            <Text as="div" color="gray" size="2" className="command-palette-empty">
              {t("empty")}
            </Text>
          )}
          {groups.map(([category, rows]) => (
            <div key={category} role="group" aria-label={t(`categories.${category}`)}>
              <Text as="div" size="1" color="gray" weight="bold" className="command-palette-group">
                {t(`categories.${category}`)}
              </Text>
              {rows.map(({ command, index }) => (
                <div
                  key={command.id}
                  role="option"
                  aria-selected={index === active}
                  className="command-palette-row"
                  data-testid="command-palette-row"
                  data-command-id={command.id}
                  onMouseEnter={() => setActive(index)}
                  onClick={() => execute(command)}
                >
                  <span className="command-palette-icon">{command.icon}</span>
                  <div className="command-palette-texts">
                    <Text as="div" size="2" weight="medium">
                      {translate(language, command.titleKey)}
                    </Text>
                    <Text as="div" size="1" color="gray" className="command-palette-description">
                      {translate(language, command.descriptionKey)}
                    </Text>
                  </div>
                  <Badge size="1" variant="outline" color="gray">
                    {t(`categories.${command.category}`)}
                  </Badge>
                  <Badge size="1" variant="soft">
                    {t(`semanticTags.${command.semanticTags[0] ?? "text"}`)}
                  </Badge>
                </div>
              ))}
            </div>
          ))}
        </div>
      </Dialog.Content>
    </Dialog.Root>
  );
}
