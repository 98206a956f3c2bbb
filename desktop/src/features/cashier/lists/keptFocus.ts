// A windowed list takes out of the page the rows scrolled far from the view.
// The row holding the keyboard focus stays: were its element taken out, the
// focus would fall to the page's body and Tab would start again from the top.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { defaultRangeExtractor, type Range, type VirtualItem } from "@tanstack/react-virtual";

/**
 * The key of the item holding the keyboard focus inside `listRef`, or null.
 * `keyOf` names the item an element in the list belongs to (null: none).
 */
export function useFocusedKey(listRef: RefObject<HTMLElement | null>, keyOf: (element: Element) => string | null): string | null {
  const [focused, setFocused] = useState<string | null>(null);
  const keyOfNow = useRef(keyOf);
  useLayoutEffect(() => {
    keyOfNow.current = keyOf;
  });
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list === null) return;
    const focusIn = (event: FocusEvent) => setFocused(event.target instanceof Element ? keyOfNow.current(event.target) : null);
    const focusOut = (event: FocusEvent) => {
      const next = event.relatedTarget;
      if (!(next instanceof Node && list.contains(next))) setFocused(null);
    };
    list.addEventListener("focusin", focusIn);
    list.addEventListener("focusout", focusOut);
    return () => {
      list.removeEventListener("focusin", focusIn);
      list.removeEventListener("focusout", focusOut);
    };
  }, [listRef]);
  return focused;
}

/** The rows of the default window, with row `kept` added in its place when it lies outside (-1: none). */
export function rangeKeeping(range: Range, kept: number): number[] {
  const indexes = defaultRangeExtractor(range);
  if (kept < 0 || kept >= range.count || indexes.includes(kept)) return indexes;
  return indexes.length > 0 && kept < indexes[0]! ? [kept, ...indexes] : [...indexes, kept];
}

/**
 * For each rendered row, the height of a blank item standing in for the rows
 * not rendered between it and the row before (the focused row kept far from
 * the window), 0 where there are none. The container keeps its gap around
 * the blank item, so two gaps are taken off.
 */
export function skippedBefore(rows: readonly VirtualItem[], gap: number): number[] {
  return rows.map((row, at) => {
    const previous = rows[at - 1];
    return previous === undefined || previous.index === row.index - 1 ? 0 : Math.max(0, row.start - previous.end - 2 * gap);
  });
}
