import { useCallback, useEffect, useRef, useState } from "react";

export const SUCCESS_TEXT_MS = 2000;

/** A success line that clears itself after 2 s; a newer one restarts the timer, leaving the page stops it. */
export function useSuccessText() {
  const [text, setText] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback((next: string) => {
    clearTimeout(timer.current);
    setText(next);
    timer.current = setTimeout(() => setText(""), SUCCESS_TEXT_MS);
  }, []);
  const clear = useCallback(() => {
    clearTimeout(timer.current);
    setText("");
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [text, show, clear] as const;
}
