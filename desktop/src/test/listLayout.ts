import { vi } from "vitest";

/**
 * A stand-in for layout in a page that has none: the scroll box matching
 * `box` is `height` pixels high, and each element matching `row` is
 * `rowHeight` pixels high. Undone by `vi.restoreAllMocks()`.
 */
export function fakeListLayout({ box, height, row, rowHeight }: { box: string; height: number; row: string; rowHeight: number }) {
  const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight")!.get!;
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.matches(box) ? height : clientHeight.call(this);
  });
  const rect = Element.prototype.getBoundingClientRect;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    return this.matches(row) ? new DOMRect(0, 0, 300, rowHeight) : rect.call(this);
  });
}

/** Scrolls `element` to `top` as a wheel or a scroll bar would. */
export function scrollTo(element: Element, top: number) {
  element.scrollTop = top;
  element.dispatchEvent(new Event("scroll"));
}
