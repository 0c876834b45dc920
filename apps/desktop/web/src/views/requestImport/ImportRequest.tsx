// The import dialog's body: a field for pasted text, a drop area for OpenAPI files, and Import.
import { Button, Flex, Kbd, Text, TextArea, TextField } from "@radix-ui/themes";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { errorText } from "../../helpers/errorText";
import { useScopedToast } from "../../toast/Toaster";
import { FILE_FAILED, IMPORT_FAILED, importFile, importText, isRecognisedImportText, type ImportFeedback, type ImportResult } from "./importText";
import "./requestImport.css";

export interface ImportRequestProps {
  onImport(result: ImportResult): void;
  onClose(): void;
  initialText?: string;
}

export function ImportRequest({ onImport, onClose, initialText }: ImportRequestProps) {
  const toast = useScopedToast();
  const [text, setText] = useState(initialText ?? "");
  const [showTip, setShowTip] = useState(true);
  const [dragging, setDragging] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const recognised = isRecognisedImportText(text);
  const multiLine = text !== "";

  useEffect(() => setText(initialText ?? ""), [initialText]);
  useEffect(() => {
    const field = area.current;
    if (!multiLine || !field) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  }, [multiLine]);

  const feedback: ImportFeedback = { success: (message) => toast.success(message), error: (message) => toast.error(message) };

  const runImport = async () => {
    try {
      const result = await importText(text, feedback);
      if (result !== undefined) onImport(result);
    } catch (error) {
      toast.error(errorText(error, IMPORT_FAILED));
    }
  };

  const takeFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      onImport(await importFile(file, feedback));
    } catch (error) {
      toast.error(errorText(error, FILE_FAILED));
    }
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    void takeFile(event.dataTransfer.files[0]);
  };

  const fieldProps = {
    value: text,
    "data-testid": "import-text",
    onChange: (event: { target: { value: string } }) => setText(event.target.value),
    onPaste: (event: React.ClipboardEvent) => {
      event.preventDefault();
      setText(event.clipboardData.getData("text/plain"));
    },
    onKeyDown: (event: React.KeyboardEvent) => {
      if (event.key === "Enter" && !event.shiftKey && recognised) {
        event.preventDefault();
        void runImport();
      }
    },
  };

  return (
    <Flex direction="column" gap="3" data-testid="import-request">
      {multiLine ? (
        <TextArea ref={area} className="import-text-area" spellCheck={false} {...fieldProps} />
      ) : (
        <TextField.Root autoFocus placeholder="Paste cURL, Raw text or URL..." {...fieldProps} />
      )}
      {!multiLine && showTip && (
        <Flex align="center" gap="2">
          <Text size="1" color="gray">
            Tip : You can also paste cURL in the request bar to import
          </Text>
          <Button size="1" variant="ghost" onClick={() => setShowTip(false)}>
            Dismiss
          </Button>
        </Flex>
      )}
      {!multiLine && (
        <div
          className="import-drop-area"
          data-dragging={dragging}
          data-testid="import-drop-area"
          role="button"
          tabIndex={0}
          onClick={() => fileInput.current?.click()}
          onDragOver={(event) => {
            event.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
        >
          <Text weight="bold">Drop anywhere to import</Text>
          <Text size="1" color="gray">
            Or select <Text color="blue">files</Text> or <Text color="blue">folders</Text>
          </Text>
          <input
            ref={fileInput}
            type="file"
            hidden
            accept=".json,.yaml,.yml"
            data-testid="import-file"
            onChange={(event) => {
              void takeFile(event.target.files?.[0]);
              event.target.value = "";
            }}
          />
        </div>
      )}
      <Flex align="center" gap="2" justify="end">
        {multiLine && (
          <>
            <Kbd>Enter</Kbd>
            <Text size="1" color="gray">
              to import
            </Text>
            <Button size="1" disabled={!recognised} data-testid="import-submit" onClick={() => void runImport()}>
              Import
            </Button>
          </>
        )}
        <Button size="1" variant="soft" color="gray" onClick={onClose}>
          Close
        </Button>
      </Flex>
    </Flex>
  );
}
