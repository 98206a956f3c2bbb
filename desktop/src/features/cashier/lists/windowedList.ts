import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import {
  observeElementRect,
  useVirtualizer,
  type Range,
  type Rect,
  type Virtualizer,
  type VirtualItem,
} from "@tanstack/react-virtual";

import { rangeKeeping, skippedBefore, useFocusedKey } from "./keptFocus";

/** Where the rows start in the scroll box, and the space between them. */
interface ListBox {
  /** From the top of the scroll box's content to the first row. */
  readonly start: number;
  /** The scroll box's row gap (a flex column's `gap`), between two rows. */
  readonly gap: number;
}

const UNMEASURED: ListBox = { start: 0, gap: 0 };

/**
 * A row's height as laid out, fractions kept: a display row is 56.1875px, and
 * whole pixels would drift from the real positions over a long list.
 */
function rowHeight(element: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) {
  const box = entry?.borderBoxSize?.[0];
  if (box !== undefined) return box.blockSize;
  if (entry === undefined) {
    // Called as the row mounts: a height measured before stands.
    const known = instance.itemSizeCache.get(instance.options.getItemKey(instance.indexFromElement(element)));
    if (known !== undefined) return known;
  }
  return element.getBoundingClientRect().height;
}

export interface WindowedListOptions {
  readonly count: number;
  readonly key: (index: number) => string;
  /** A row's height before it is measured. */
  readonly estimate: number;
  /** Rows kept either side of the visible ones. */
  readonly overscan: number;
  /** The scrolling box. */
  readonly scrollRef: RefObject<HTMLElement | null>;
  /** The element whose top is the first row's top (the rows' container). */
  readonly startRef: RefObject<HTMLElement | null>;
}

export interface WindowedList {
  /**
   * The rows to render, in order; every row while the box has no height (no
   * layout). The row holding the keyboard focus is among them wherever it is.
   */
  readonly rows: readonly VirtualItem[];
  /**
   * For each row of `rows`, the height of a blank item to put before it where
   * the rows between it and the one before are not rendered (0: none). It is
   * meant for a container that keeps the list's gap around every item.
   */
  readonly skips: readonly number[];
  /** The rows' container's height: all rows as measured or estimated. */
  readonly height: number;
  /** Empty space above the first rendered row, below the last one. */
  readonly before: number;
  readonly after: number;
  /** Ref for each rendered row's element (with `data-index`): measures it. */
  readonly measure: (element: Element | null) => void;
}

/**
 * Renders the rows of a long list that are in view and a few either side:
 * the rows out of view are neither in the page nor reconciled. The scroll
 * position, sizes and the scroll bar stay those of the whole list.
 */
export function useWindowedList({ count, key, estimate, overscan, scrollRef, startRef }: WindowedListOptions): WindowedList {
  const [box, setBox] = useState<ListBox>(UNMEASURED);

  // Where the rows start and how far apart they are, read when the rows
  // appear and with every size the scroll box takes (the virtualizer
  // observes it): the box's padding, a table's header above the rows.
  const readBox = useCallback(() => {
    const scroller = scrollRef.current;
    const first = startRef.current;
    if (scroller === null || first === null) return;
    const next: ListBox = {
      start: first.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop,
      gap: Number.parseFloat(getComputedStyle(scroller).rowGap) || 0,
    };
    setBox((current) => (current.start === next.start && current.gap === next.gap ? current : next));
  }, [scrollRef, startRef]);
  const hasRows = count > 0;
  useLayoutEffect(() => {
    if (hasRows) readBox();
  }, [hasRows, readBox]);
  const observeRect = useCallback(
    (instance: Virtualizer<HTMLElement, Element>, changed: (rect: Rect) => void) =>
      observeElementRect(instance, (rect) => {
        readBox();
        // A box without a height (not laid out) is taken as tall enough for
        // every row: all of them are rendered, none is lost.
        changed(rect.height > 0 ? rect : { width: rect.width, height: Number.POSITIVE_INFINITY });
      }),
    [readBox],
  );

  // Rows not measured yet are taken to be as high as the last one measured:
  // in a list of like rows the scroll bar is then right from the start.
  const lastHeight = useRef<number | null>(null);
  const measureRow = useCallback(
    (element: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) =>
      (lastHeight.current = rowHeight(element, entry, instance)),
    [],
  );
  const estimateSize = useCallback(() => lastHeight.current ?? estimate, [estimate]);

  // The row holding the focus, found again by its key when the list changes.
  const rowKey = useCallback(
    (element: Element) => {
      const row = element.closest<HTMLElement>("[data-index]");
      return row === null || !scrollRef.current?.contains(row) ? null : key(Number(row.dataset.index));
    },
    [key, scrollRef],
  );
  const focusedKey = useFocusedKey(scrollRef, rowKey);
  const focused = useMemo(() => {
    if (focusedKey === null) return -1;
    for (let index = 0; index < count; index++) if (key(index) === focusedKey) return index;
    return -1;
  }, [focusedKey, key, count]);
  const rangeExtractor = useCallback((range: Range) => rangeKeeping(range, focused), [focused]);

  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count,
    rangeExtractor,
    getScrollElement: () => scrollRef.current,
    getItemKey: key,
    estimateSize,
    overscan,
    gap: box.gap,
    scrollMargin: box.start,
    measureElement: measureRow,
    observeElementRect: observeRect,
    // Before the first measurement: no list is taller than the window.
    initialRect: { width: 0, height: typeof window === "undefined" ? 0 : window.innerHeight },
  });

  const height = virtualizer.getTotalSize();
  const rows = virtualizer.getVirtualItems();
  const first = rows[0];
  const last = rows[rows.length - 1];
  const skips = skippedBefore(rows, box.gap);
  return {
    rows,
    skips,
    height,
    before: first === undefined ? 0 : first.start - box.start,
    after: last === undefined ? 0 : Math.max(0, height - (last.end - box.start)),
    measure: virtualizer.measureElement,
  };
}
