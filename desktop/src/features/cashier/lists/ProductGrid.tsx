// The catalogue's grid of product cards. Only the rows in and near the view
// are in the page: a catalogue of thousands costs a scan no more than one of
// a hundred. The grid keeps its own column rule (`.pos-grid` in the
// stylesheet): the rows shown are cut from the list by the number of columns
// the browser laid out, and the rows above and below the window are stood in
// for by two blank items of their height, so the cards sit exactly where the
// whole grid would put them.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer, type Range } from "@tanstack/react-virtual";

import { formatPrice, type PosProduct } from "../sale/cart";
import { UNREADABLE_PRICE, UNREADABLE_PRICE_CARD } from "./catalog";
import { rangeKeeping, skippedBefore, useFocusedKey } from "./keptFocus";

/** Rows rendered beyond each edge of the view, for scrolling and for Tab. */
const OVERSCAN_ROWS = 2;
/** A row's height until a row has been measured. */
const ESTIMATED_ROW_PX = 130;

interface ProductCardProps {
  readonly product: PosProduct;
  readonly onAdd: (product: PosProduct) => void;
}

/** One product of the grid; it can take the focus but reacts only to clicks. */
const ProductCard = memo(function ProductCard({ product, onAdd }: ProductCardProps) {
  return (
    <div className="pos-product-card" tabIndex={0} onClick={() => onAdd(product)}>
      <div>
        <div style={{ fontSize: ".75rem", color: "var(--zq-ink-muted)" }}>{product.category}</div>
        <div className="pos-product-card__title">{product.name}</div>
        <div dir="ltr" style={{ fontSize: ".8rem", color: "var(--zq-ink-muted)", textAlign: "right" }}>
          {product.barcode}
        </div>
      </div>
      <div className="pos-product-card__price">{product.price === UNREADABLE_PRICE ? UNREADABLE_PRICE_CARD : formatPrice(product.price)}</div>
    </div>
  );
});

/**
 * A key per card that stays with its article when the list around it
 * changes: the product's id with how often that id came before in the list.
 * An answer may repeat an id or leave it empty; the count keeps the keys apart.
 */
function cardKeys(products: readonly PosProduct[]): string[] {
  const seen = new Map<string, number>();
  return products.map(({ id }) => {
    const before = seen.get(id) ?? 0;
    seen.set(id, before + 1);
    return `${before}:${id}`;
  });
}

/** The columns the browser gave the grid, or null while it has no layout (a hidden panel, a page without layout). */
function laidOutColumns(grid: HTMLElement): number | null {
  if (grid.clientHeight === 0) return null;
  const tracks = getComputedStyle(grid).gridTemplateColumns.trim().split(/\s+/);
  return tracks.every((track) => /^[0-9.]+px$/.test(track)) ? tracks.length : null;
}

/** A length read from the layout, in the layout's 1/64 px steps (no float noise from the reads). */
const layoutPx = (value: number) => Math.round(value * 64) / 64;

/** Whether a card is moved by a transform (the lift of a hovered card): its top and bottom are not where the grid put it. */
const isMoved = (card: HTMLElement) => {
  const transform = getComputedStyle(card).transform;
  return transform !== "" && transform !== "none";
};

/** Rows as measured: heights by row, the gap between two rows, the last height seen. */
interface RowSizes {
  readonly heights: Map<number, number>;
  gap: number;
  typical: number;
  /** The list and column count the heights belong to. */
  products: readonly PosProduct[] | null;
  columns: number;
}

export interface ProductGridProps {
  readonly products: readonly PosProduct[];
  readonly onAdd: (product: PosProduct) => void;
}

/**
 * The product grid, windowed by rows. Without a layout (no height: a hidden
 * panel, the test DOM) every card is rendered, as a plain grid.
 */
export const ProductGrid = memo(function ProductGrid({ products, onAdd }: ProductGridProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  // undefined until the grid has been looked at once, null without a layout.
  const [columns, setColumns] = useState<number | null | undefined>(undefined);
  const sizes = useRef<RowSizes>({ heights: new Map(), gap: 0, typical: ESTIMATED_ROW_PX, products: null, columns: 0 });
  const keys = useMemo(() => cardKeys(products), [products]);

  const windowed = typeof columns === "number";
  const perRow = windowed ? columns : 1;

  // The card holding the focus keeps its row rendered, found again by its
  // key when the list changes. A card is known by its place among the cards
  // rendered.
  const shown = useRef<readonly string[]>([]);
  const cardKey = useCallback((element: Element) => {
    const grid = gridRef.current;
    const card = element.closest(".pos-product-card");
    if (grid === null || card === null || card.parentElement !== grid) return null;
    const place = [...grid.querySelectorAll(":scope > .pos-product-card")].indexOf(card);
    return shown.current[place] ?? null;
  }, []);
  const focusedKey = useFocusedKey(gridRef, cardKey);
  const focusedRow = useMemo(() => {
    const index = focusedKey === null ? -1 : keys.indexOf(focusedKey);
    return index < 0 ? -1 : Math.floor(index / perRow);
  }, [focusedKey, keys, perRow]);
  const rangeExtractor = useCallback((range: Range) => rangeKeeping(range, focusedRow), [focusedRow]);

  const virtualizer = useVirtualizer({
    count: windowed ? Math.ceil(products.length / perRow) : 0,
    getScrollElement: () => gridRef.current,
    estimateSize: (row) => sizes.current.heights.get(row) ?? sizes.current.typical,
    gap: sizes.current.gap,
    overscan: OVERSCAN_ROWS,
    rangeExtractor,
    enabled: windowed,
  });
  const rows = virtualizer.getVirtualItems();
  const shownKeys = windowed ? rows.flatMap(({ index }) => keys.slice(index * perRow, (index + 1) * perRow)) : columns === null ? keys : [];
  useLayoutEffect(() => {
    shown.current = shownKeys;
  });
  const firstRow = rows[0];
  const lastRow = rows[rows.length - 1];

  // The column count follows the grid's width; so do the rows' heights,
  // which are measured again after the render this asks for.
  useLayoutEffect(() => {
    const grid = gridRef.current!;
    const look = () => {
      setColumns(laidOutColumns(grid));
      virtualizer.measure();
    };
    look();
    const observer = new ResizeObserver(look);
    observer.observe(grid);
    return () => observer.disconnect();
  }, [virtualizer]);

  // After every render, the rows on screen are measured; a height or gap that
  // differs from the one used lays the window out again before it is painted.
  useLayoutEffect(() => {
    if (!windowed || firstRow === undefined || lastRow === undefined) return;
    const grid = gridRef.current!;
    const known = sizes.current;
    let changed = false;
    if (known.products !== products || known.columns !== perRow) {
      known.heights.clear();
      known.products = products;
      known.columns = perRow;
      changed = true;
    }
    const cards = grid.querySelectorAll<HTMLElement>(":scope > .pos-product-card");
    // The gap is read once, between two adjacent rows whose first cards sit
    // where the grid put them; a height is the same with or without a transform.
    let previous: HTMLElement | null = null;
    let gapRead = false;
    let place = 0;
    for (let at = 0; at < rows.length; at++) {
      const row = rows[at]!.index;
      const card = cards[place];
      if (card === undefined) break;
      place += Math.min(perRow, products.length - row * perRow);
      if (rows[at - 1]?.index !== row - 1) previous = null;
      const box = card.getBoundingClientRect();
      if (!gapRead && previous !== null && !isMoved(previous) && !isMoved(card)) {
        gapRead = true;
        const gap = layoutPx(box.top - previous.getBoundingClientRect().bottom);
        if (gap !== known.gap) {
          known.gap = gap;
          changed = true;
        }
      }
      previous = card;
      const height = layoutPx(box.height);
      if (known.heights.get(row) !== height) {
        known.heights.set(row, height);
        known.typical = height;
        changed = true;
      }
    }
    if (changed) virtualizer.measure();
  });

  if (!windowed) {
    return (
      <div ref={gridRef} className="pos-grid" style={{ alignContent: "start" }}>
        {columns === null &&
          products.map((product, index) => <ProductCard key={keys[index]} product={product} onAdd={onAdd} />)}
      </div>
    );
  }

  const gap = sizes.current.gap;
  const before = firstRow === undefined ? 0 : firstRow.start - gap;
  const after = lastRow === undefined ? 0 : virtualizer.getTotalSize() - lastRow.end - gap;
  const skips = skippedBefore(rows, gap);
  const cards = [];
  for (let at = 0; at < rows.length; at++) {
    const row = rows[at]!;
    const skipped = skips[at]!;
    if (skipped > 0) cards.push(<div key={`row ${row.index}`} aria-hidden="true" style={{ gridColumn: "1 / -1", height: skipped }} />);
    for (let index = row.index * perRow; index < Math.min(products.length, (row.index + 1) * perRow); index++) {
      cards.push(<ProductCard key={keys[index]} product={products[index]!} onAdd={onAdd} />);
    }
  }
  return (
    <div ref={gridRef} className="pos-grid" style={{ alignContent: "start" }}>
      {before > 0 && <div aria-hidden="true" style={{ gridColumn: "1 / -1", height: before }} />}
      {cards}
      {after > 0 && <div aria-hidden="true" style={{ gridColumn: "1 / -1", height: after }} />}
    </div>
  );
});
