import { Button, Flex, SegmentedControl, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { CodeViewer } from "../bodyViewers/CodeViewer";
import { JsonInput } from "./JsonPreviewTool";
import { jsonToTypeDeclarations, previewJson, SAMPLE_JSON } from "./jsonTools";

export interface JsonToTsToolProps {
  initialJson?: string;
  onJsonChange?(json: string): void;
}

type Layout = "split" | "json" | "ts";

export function JsonToTsTool({ initialJson = SAMPLE_JSON, onJsonChange }: JsonToTsToolProps) {
  const [json, setJson] = useState(initialJson);
  const [output, setOutput] = useState("");
  const [error, setError] = useState("");
  const [layout, setLayout] = useState<Layout>("split");
  useEffect(() => setJson(initialJson), [initialJson]);

  useEffect(() => {
    let current = true;
    void jsonToTypeDeclarations(json).then((result) => {
      if (!current) return;
      if (result.kind === "blank") {
        setOutput("");
        setError("");
      } else if (result.kind === "declarations") {
        setOutput(result.text);
        setError("");
      } else {
        // The last good declarations stay while the input is being fixed.
        setError(result.message);
      }
    });
    return () => {
      current = false;
    };
  }, [json]);

  const change = (next: string) => {
    setJson(next);
    onJsonChange?.(next);
  };
  const format = () => {
    const preview = previewJson(json);
    if (preview.kind === "formatted") change(preview.text);
    else if (preview.kind === "invalid") setError(preview.message);
  };

  return (
    <Flex direction="column" gap="3" height="100%" data-testid="json-to-ts-tool">
      <Flex align="center" gap="3">
        <Text weight="bold" style={{ flex: 1 }}>JSON to TS</Text>
        <SegmentedControl.Root value={layout} onValueChange={(value) => setLayout(value as Layout)} size="1">
          <SegmentedControl.Item value="split">Split View</SegmentedControl.Item>
          <SegmentedControl.Item value="json">JSON Only</SegmentedControl.Item>
          <SegmentedControl.Item value="ts">TS Only</SegmentedControl.Item>
        </SegmentedControl.Root>
        <Button variant="soft" onClick={format}>
          Format JSON
        </Button>
      </Flex>
      {error && (
        <Text color="red" size="2" data-testid="json-to-ts-error">
          {error}
        </Text>
      )}
      <Flex gap="3" flexGrow="1" className="tool-split">
        {layout !== "ts" && (
          <div className="tool-pane" data-testid="json-to-ts-input">
            <JsonInput value={json} onChange={change} />
          </div>
        )}
        {layout !== "json" && (
          <div className="tool-pane" data-testid="json-to-ts-output">
            <CodeViewer code={output} language="typescript" />
          </div>
        )}
      </Flex>
    </Flex>
  );
}
