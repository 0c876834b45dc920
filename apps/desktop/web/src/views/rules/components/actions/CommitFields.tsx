// Fields that keep their own text while the user types and report it once, when left, and
// only when it differs from the value they were given.
import { TextArea, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";

interface CommitProps {
  value: string;
  onCommit(text: string): void;
  placeholder?: string;
  disabled?: boolean;
  testId?: string;
  "aria-label"?: string;
  type?: "text" | "password";
}

function useCommitText(value: string, onCommit: (text: string) => void) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return { text, setText, commit: () => text !== value && onCommit(text) };
}

export function CommitTextField({ value, onCommit, placeholder, disabled, testId, type = "text", ...rest }: CommitProps) {
  const { text, setText, commit } = useCommitText(value, onCommit);
  return (
    <TextField.Root
      size="1"
      type={type}
      autoComplete={type === "password" ? "off" : undefined}
      value={text}
      placeholder={placeholder}
      disabled={disabled}
      data-testid={testId}
      aria-label={rest["aria-label"]}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
    />
  );
}

export function CommitTextArea({ value, onCommit, placeholder, disabled, testId, minHeight = 96 }: CommitProps & { minHeight?: number }) {
  const { text, setText, commit } = useCommitText(value, onCommit);
  return (
    <TextArea
      size="1"
      value={text}
      placeholder={placeholder}
      disabled={disabled}
      data-testid={testId}
      style={{ minHeight, fontFamily: "var(--code-font-family)" }}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
    />
  );
}

/** The integer a number field's text starts with, or none. */
export function leadingInteger(text: string): number | undefined {
  const digits = /^\s*(\d+)/.exec(text);
  return digits ? Number(digits[1]) : undefined;
}

/**
 * A field that reports every change while keeping the typed text on screen until it is left;
 * the stored value (which the caller may clamp) shows again afterwards.
 */
export function LiveTextField({ value, onChange, disabled, testId }: { value: string; onChange(text: string): void; disabled?: boolean; testId?: string }) {
  const [typing, setTyping] = useState<string>();
  return (
    <TextField.Root
      size="1"
      value={typing ?? value}
      disabled={disabled}
      data-testid={testId}
      onChange={(e) => {
        setTyping(e.target.value);
        onChange(e.target.value);
      }}
      onBlur={() => setTyping(undefined)}
    />
  );
}
