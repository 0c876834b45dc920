// Escape in a cell that is being edited ends that editing only; the dialog around the cell stays.

/** Marks a table whose cells end their own editing on Escape. */
export const CELL_EDITOR_ATTRIBUTE = "data-cell-editor";

/** For a dialog's Escape handler: keeps the dialog open when the key was meant for a cell editor. */
export function keepOpenForCellEscape(event: KeyboardEvent): void {
  const target = event.target;
  if (target instanceof Element && target.closest(`[${CELL_EDITOR_ATTRIBUTE}]`) && target.matches("input, textarea, [contenteditable]")) {
    event.preventDefault();
  }
}
