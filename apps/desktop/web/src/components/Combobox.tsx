// A text field with a list of suggestions under it. Choosing a suggestion reports it at once;
// typed text is reported when the field is left, or on Enter when nothing is suggested for it
// (or thrown away, for pickers that only accept their own items).
import { Cross2Icon } from "@radix-ui/react-icons";
import { Box, IconButton, Text, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import "./formControls.css";

export interface ComboboxItem {
  value: string;
  label: string;
  description?: string;
}

export interface ComboboxProps {
  value: string;
  /** The suggestions for the typed text. */
  itemsFor(text: string): ComboboxItem[];
  onSelect(item: ComboboxItem): void;
  /** Typed text left in the field; without it the field returns to `value`. */
  onCommitText?(text: string): void;
  placeholder?: string;
  emptyText: string;
  disabled?: boolean;
  clearable?: boolean;
  /** Open on focus only when there is something to suggest. */
  openOnlyWithItems?: boolean;
  testId?: string;
  "aria-label"?: string;
  "aria-invalid"?: boolean;
  autoFocus?: boolean;
  /** Every keystroke, for editors that take the text at once. */
  onTextChange?(text: string): void;
  /** Tab pressed in the field. */
  onTab?(): void;
  /** Escape with the list closed, or Enter with the list closed: the editing is over. */
  onDone?(): void;
}

export function Combobox(props: ComboboxProps) {
  const { value, itemsFor, onSelect, onCommitText, disabled } = props;
  const [text, setText] = useState(value);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  useEffect(() => setText(value), [value]);
  const items = open ? itemsFor(text) : [];
  // The item the text names is the highlighted one, so that Enter keeps what the field shows.
  const indexOfText = (shown: string) => Math.max(0, itemsFor(shown).findIndex((item) => item.value === shown.trim()));
  const showList = open && !disabled && (items.length > 0 || !props.openOnlyWithItems);

  const choose = (item: ComboboxItem) => {
    setText(item.value);
    setOpen(false);
    onSelect(item);
  };
  const leave = () => {
    setOpen(false);
    if (!onCommitText) setText(value);
    else if (text !== value) onCommitText(text);
  };

  return (
    <Box className="combobox" data-testid={props.testId}>
      <TextField.Root
        size="1"
        value={text}
        placeholder={props.placeholder}
        disabled={disabled}
        aria-label={props["aria-label"]}
        aria-invalid={props["aria-invalid"]}
        role="combobox"
        aria-expanded={showList}
        onFocus={() => {
          if (disabled) return;
          setActive(indexOfText(text));
          setOpen(true);
        }}
        onBlur={leave}
        autoFocus={props.autoFocus}
        onChange={(e) => {
          props.onTextChange?.(e.target.value);
          setText(e.target.value);
          setActive(indexOfText(e.target.value));
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setActive((i) => Math.min(i + 1, items.length - 1));
          else if (e.key === "ArrowUp") setActive((i) => Math.max(i - 1, 0));
          else if (e.key === "Enter" && showList && items[active]) {
            e.preventDefault();
            choose(items[active]!);
          } else if (e.key === "Enter" && showList && items.length === 0 && onCommitText) {
            e.preventDefault();
            setOpen(false);
            if (text !== value) onCommitText(text);
          } else if (e.key === "Escape" && showList && !props.onDone) {
            e.stopPropagation();
            setOpen(false);
          } else if (e.key === "Escape" && props.onDone) {
            e.stopPropagation();
            props.onDone();
          } else if (e.key === "Enter" && !showList) props.onDone?.();
          else if (e.key === "Tab") props.onTab?.();
        }}
      >
        {props.clearable && text && !disabled && (
          <TextField.Slot side="right">
            <IconButton
              size="1"
              variant="ghost"
              color="gray"
              aria-label="清除"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setText("");
                onCommitText?.("");
              }}
            >
              <Cross2Icon />
            </IconButton>
          </TextField.Slot>
        )}
      </TextField.Root>
      {showList && (
        <SuggestionList
          items={items.map((item) => ({ key: item.value, title: item.label, detail: item.description }))}
          active={active}
          emptyText={props.emptyText}
          onChoose={(index) => choose(items[index]!)}
        />
      )}
    </Box>
  );
}

export interface SuggestionListProps {
  items: Array<{ key: string; title: string; detail?: string }>;
  active: number;
  emptyText?: string;
  onChoose(index: number): void;
  testId?: string;
}

/** The list under a field; a press keeps the field focused so its blur does not commit first. */
export function SuggestionList({ items, active, emptyText, onChoose, testId }: SuggestionListProps) {
  return (
    <Box className="combobox-list" role="listbox" data-testid={testId}>
      {items.length === 0 && emptyText && (
        <Text as="div" size="1" color="gray" className="combobox-empty">
          {emptyText}
        </Text>
      )}
      {items.map((item, index) => (
        <div key={item.key} role="option" aria-selected={index === active} className="combobox-option" onMouseDown={(e) => e.preventDefault()} onClick={() => onChoose(index)}>
          <Text as="div" size="1">
            {item.title}
          </Text>
          {item.detail && (
            <Text as="div" size="1" color="gray">
              {item.detail}
            </Text>
          )}
        </div>
      ))}
    </Box>
  );
}
