import { SessionToolDialogs } from "../tools/SessionToolDialogs";
import { NoteDialog } from "./NoteDialog";
import { RetryCustomDialog } from "./RetryCustomDialog";

/** The session-action dialogs, mounted once per window. */
export function RequestActionDialogs() {
  return (
    <>
      <RetryCustomDialog />
      <NoteDialog />
      <SessionToolDialogs />
    </>
  );
}
