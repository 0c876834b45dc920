import { NoteDialog } from "./NoteDialog";
import { RetryCustomDialog } from "./RetryCustomDialog";

/** The session-action dialogs, mounted once per window. */
export function RequestActionDialogs() {
  return (
    <>
      <RetryCustomDialog />
      <NoteDialog />
    </>
  );
}
