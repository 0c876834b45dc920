// The one-line template input of targets and paths: completes variables after "$", the scheme
// and a host where asked, and inserts variables at the cursor.
import { Box, Flex, TextField } from "@radix-ui/themes";
import { SuggestionList } from "../../../../components/Combobox";
import { useRef, useState } from "react";
import { DEFAULT_VARIABLES, type VariableSuggestion } from "../../model/variables";
import { VariableInsertButton } from "./VariableInsertButton";

interface Completion {
  label: string;
  insertText: string;
  detail: string;
}

const PROTOCOLS = ["http://", "https://"];
const HOSTS = ["localhost", "127.0.0.1", "api.example.com"];

/** What to offer at the cursor, and how much typed text before it the choice replaces. */
export function completionsAt(
  text: string,
  cursor: number,
  options: { protocols: boolean; domains: boolean; variables: readonly VariableSuggestion[] },
): { items: Completion[]; wordStart: number } {
  const before = text.slice(0, cursor);
  const word = /\w*$/.exec(before)![0];
  const wordStart = cursor - word.length;
  const prefix = before.slice(0, wordStart);
  const startsWord = (candidate: string) => candidate.toLowerCase().startsWith(word.toLowerCase());
  let items: Completion[] = [];
  if (prefix.endsWith("$")) {
    items = [...DEFAULT_VARIABLES, ...options.variables]
      .filter((v) => startsWord(v.insertText))
      .map((v) => ({ label: v.label, insertText: v.insertText, detail: v.documentation }));
  } else {
    if (options.protocols && !before.includes("://")) {
      items = PROTOCOLS.filter((p) => word && startsWord(p)).map((p) => ({ label: p, insertText: p, detail: "Protocol" }));
    }
    if (options.domains && /:\/\/[^/]*$/.test(before) && prefix.endsWith("://")) {
      items = [...items, ...HOSTS.filter(startsWord).map((h) => ({ label: h, insertText: h, detail: "Domain" }))];
    }
  }
  return { items, wordStart };
}

export interface CodeInputProps {
  value: string;
  onChange(text: string): void;
  placeholder?: string;
  enableProtocolSuggestions?: boolean;
  enableDomainSuggestions?: boolean;
  variableSuggestions?: readonly VariableSuggestion[];
  readOnly?: boolean;
  testId?: string;
}

export function CodeInput({
  value,
  onChange,
  placeholder,
  enableProtocolSuggestions = false,
  enableDomainSuggestions = false,
  variableSuggestions = [],
  readOnly,
  testId,
}: CodeInputProps) {
  const input = useRef<HTMLInputElement>(null);
  const [cursor, setCursor] = useState<number>();
  const [active, setActive] = useState(0);
  const { items, wordStart } =
    cursor === undefined
      ? { items: [], wordStart: 0 }
      : completionsAt(value, cursor, { protocols: enableProtocolSuggestions, domains: enableDomainSuggestions, variables: variableSuggestions });

  const replaceAt = (start: number, end: number, text: string) => {
    const next = value.slice(0, start) + text + value.slice(end);
    onChange(next);
    const at = start + text.length;
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.setSelectionRange(at, at);
    });
    return at;
  };
  const choose = (item: Completion) => {
    replaceAt(wordStart, cursor ?? value.length, item.insertText);
    setCursor(undefined);
  };

  return (
    <Flex gap="2" align="center" className="code-input">
      <Box style={{ flex: 1, position: "relative" }}>
        <TextField.Root
          ref={input}
          size="1"
          className="code-input-field"
          value={value}
          placeholder={placeholder}
          readOnly={readOnly}
          spellCheck={false}
          data-testid={testId}
          onChange={(e) => {
            onChange(e.target.value);
            setCursor(e.target.selectionStart ?? e.target.value.length);
            setActive(0);
          }}
          onBlur={() => setCursor(undefined)}
          onKeyDown={(e) => {
            if (!items.length) return;
            if (e.key === "ArrowDown") setActive((i) => Math.min(i + 1, items.length - 1));
            else if (e.key === "ArrowUp") setActive((i) => Math.max(i - 1, 0));
            else if (e.key === "Enter" || e.key === "Tab") {
              e.preventDefault();
              choose(items[active] ?? items[0]!);
            } else if (e.key === "Escape") {
              e.stopPropagation();
              setCursor(undefined);
            }
          }}
        />
        {items.length > 0 && !readOnly && (
          <SuggestionList
            testId="code-input-completions"
            items={items.map((item) => ({ key: item.label, title: item.label, detail: item.detail }))}
            active={active}
            onChoose={(index) => choose(items[index]!)}
          />
        )}
      </Box>
      {!readOnly && (
        <VariableInsertButton
          variableSuggestions={variableSuggestions}
          onInsert={(text) => {
            const field = input.current;
            const start = field?.selectionStart ?? value.length;
            const end = field?.selectionEnd ?? start;
            replaceAt(start, end, text);
          }}
        />
      )}
    </Flex>
  );
}
