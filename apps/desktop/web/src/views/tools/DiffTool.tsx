import { Button, Flex, Text } from "@radix-ui/themes";
import { lazy, Suspense, useEffect, useState } from "react";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { LanguageSelect } from "./LanguageSelect";

const DiffEditor = lazy(() => import("./DiffEditor"));

export interface DiffState {
  original: string;
  modified: string;
  language: string;
}

export interface DiffToolProps {
  initialOriginal?: string;
  initialModified?: string;
  initialLanguage?: string;
  onStateChange?(state: DiffState): void;
}

export const DIFF_LANGUAGES = [
  { value: "text", label: "Text" },
  { value: "json", label: "JSON" },
  { value: "javascript", label: "JavaScript" },
  { value: "html", label: "HTML" },
  { value: "xml", label: "XML" },
  { value: "yaml", label: "YAML" },
] as const;

export function swapSides(state: DiffState): DiffState {
  return { ...state, original: state.modified, modified: state.original };
}

export function DiffTool({ initialOriginal = "", initialModified = "", initialLanguage = "text", onStateChange }: DiffToolProps) {
  const { resolvedTheme } = useThemeSwitcher();
  const [state, setState] = useState<DiffState>({ original: initialOriginal, modified: initialModified, language: initialLanguage });
  useEffect(() => setState((s) => ({ ...s, original: initialOriginal })), [initialOriginal]);
  useEffect(() => setState((s) => ({ ...s, modified: initialModified })), [initialModified]);
  useEffect(() => setState((s) => ({ ...s, language: initialLanguage })), [initialLanguage]);

  const update = (next: DiffState) => {
    setState(next);
    onStateChange?.(next);
  };

  return (
    <Flex direction="column" gap="3" height="100%" data-testid="diff-tool">
      <Flex align="center" gap="2">
        <Text weight="bold" style={{ flex: 1 }}>Text Comparison</Text>
        <LanguageSelect value={state.language} options={DIFF_LANGUAGES} onChange={(language) => update({ ...state, language })} />
        <Button variant="soft" onClick={() => update(swapSides(state))}>
          Swap
        </Button>
        <Button variant="soft" color="gray" onClick={() => update({ ...state, original: "", modified: "" })}>
          Clear
        </Button>
      </Flex>
      <div className="tool-diff-frame">
        <Suspense fallback={<Text color="gray">Loading…</Text>}>
          <DiffEditor
            original={state.original}
            modified={state.modified}
            language={state.language}
            dark={resolvedTheme === "dark"}
            onOriginalChange={(original) => update({ ...state, original })}
            onModifiedChange={(modified) => update({ ...state, modified })}
          />
        </Suspense>
      </div>
    </Flex>
  );
}
