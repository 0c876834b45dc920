import { Button, Flex, Text, TextArea } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useScopedToast } from "../../toast/Toaster";
import { CodeViewer } from "../bodyViewers/CodeViewer";
import { convertSnippet, SNIPPET_FAILURE_TEXT } from "./convertSnippet";
import { copyWithToast } from "./copyText";
import { LanguageSelect } from "./LanguageSelect";
import { getLanguageViewType, SNIPPET_LANGUAGES } from "./snippetLanguages";

export interface CodeSnippetState {
  curl: string;
  language: string;
}

export interface CodeSnippetToolProps {
  initialCurl?: string;
  initialLanguage?: string;
  onStateChange?(state: CodeSnippetState): void;
}

/** The code for the command, recomputed on every change; a result for an older input is dropped. */
function useSnippet(curl: string, language: string): string {
  const [output, setOutput] = useState("");
  useEffect(() => {
    if (!curl.trim()) {
      setOutput("");
      return;
    }
    let current = true;
    convertSnippet(language, curl)
      .then((code) => current && setOutput(code))
      .catch((error: unknown) => {
        console.warn("Code snippet failed:", error);
        if (current) setOutput(SNIPPET_FAILURE_TEXT);
      });
    return () => {
      current = false;
    };
  }, [curl, language]);
  return output;
}

export function CodeSnippetTool({ initialCurl = "", initialLanguage = "curl", onStateChange }: CodeSnippetToolProps) {
  const toast = useScopedToast();
  const [curl, setCurl] = useState(initialCurl);
  const [language, setLanguage] = useState(initialLanguage);
  useEffect(() => setCurl(initialCurl), [initialCurl]);
  useEffect(() => setLanguage(initialLanguage), [initialLanguage]);
  const output = useSnippet(curl, language);

  const update = (next: CodeSnippetState) => {
    setCurl(next.curl);
    setLanguage(next.language);
    onStateChange?.(next);
  };

  return (
    <Flex direction="column" gap="3" data-testid="code-snippet-tool" height="100%">
      <Flex align="center" gap="3">
        <Text size="2" color="gray" style={{ flex: 1 }}>输入或粘贴 cURL，快速生成对应语言的请求代码。</Text>
        <LanguageSelect value={language} options={SNIPPET_LANGUAGES} onChange={(value) => update({ curl, language: value })} />
        <Button disabled={!output} onClick={() => void copyWithToast(toast, output, "代码片段已复制", "复制代码失败")}>
          复制代码
        </Button>
      </Flex>
      <Flex gap="3" flexGrow="1">
        <TextArea
          className="tool-snippet-input"
          placeholder="粘贴 cURL 命令"
          value={curl}
          onChange={(event) => update({ curl: event.target.value, language })}
          style={{ minHeight: 360, flex: 1 }}
          aria-label="cURL"
        />
        <div className="tool-snippet-output" data-testid="snippet-output">
          {output ? (
            <CodeViewer code={output} language={getLanguageViewType(language)} />
          ) : (
            <Text color="gray">输入 cURL 后生成代码片段</Text>
          )}
        </div>
      </Flex>
    </Flex>
  );
}
