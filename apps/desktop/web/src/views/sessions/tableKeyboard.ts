import type { Virtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, type RefObject } from "react";
import type { SessionItem } from "../../stores/sessionStore";
import { TABLE_HEADER_HEIGHT, TABLE_ROW_HEIGHT } from "./display";

const KEY_THROTTLE_MS = 16;

/** A reference that always holds the latest value, for handlers registered once. */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useEffect(() => {
    ref.current = value;
  }, [value]);
  return ref;
}

interface TableKeyboardOptions {
  scrollRef: RefObject<HTMLDivElement | null>;
  rows: RefObject<SessionItem[]>;
  selected: RefObject<string | undefined>;
  virtualizer: Virtualizer<HTMLDivElement, Element>;
  select(id: string): void;
}

/** ArrowUp and ArrowDown move the selection; a selected row out of view is brought back first. */
export function useTableKeyboard({ scrollRef, rows, selected, virtualizer, select }: TableKeyboardOptions): void {
  useEffect(() => {
    let last = 0;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      event.preventDefault();
      const now = Date.now();
      if (now - last < KEY_THROTTLE_MS) return;
      last = now;
      const list = rows.current;
      const element = scrollRef.current;
      if (!list.length || !element) return;
      const index = list.findIndex((s) => s.id === selected.current);
      const bandTop = element.scrollTop;
      const bandBottom = bandTop + element.clientHeight - TABLE_HEADER_HEIGHT;
      const inBand = (i: number) => i * TABLE_ROW_HEIGHT >= bandTop && (i + 1) * TABLE_ROW_HEIGHT <= bandBottom;
      if (index >= 0 && !inBand(index)) {
        virtualizer.scrollToIndex(index, { align: "center" });
        return;
      }
      let next: number;
      if (event.key === "ArrowDown") {
        if (index >= list.length - 1) return;
        next = index < 0 ? 0 : index + 1;
      } else {
        if (index <= 0) return;
        next = index - 1;
      }
      if (!inBand(next)) virtualizer.scrollToIndex(next, { align: "auto" });
      select(list[next]!.id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [scrollRef, rows, selected, virtualizer, select]);
}
