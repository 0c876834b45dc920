// How a terminal or code value is laid out in the dark console panel of a document.

/** The prompt before each line of a terminal value: PowerShell's for PowerShell, else a POSIX shell's. */
export function terminalPrompts(label: string, value: string): string[] {
  const powershell = label.toLowerCase().includes("powershell") || value.includes(".ps1");
  return value.split("\n").map((_line, index) => (index === 0 ? (powershell ? "PS>" : "$") : ">"));
}

/** All items of a copy section as one text: label, line break, value; items apart by an empty line. */
export function copySectionText(items: readonly { label: string; value: string }[]): string {
  return items.map((item) => `${item.label}\n${item.value}`).join("\n\n");
}
