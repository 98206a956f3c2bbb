import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../../platform";
import type { AuthSession, Platform } from "../../../platform";
import { closeDatabase } from "../../../store/db";
import { CashierView, SCAN_EVENT_NAME } from "../CashierView";
import { DEMO_PRODUCTS } from "./catalog";
import { KeptCatalogue } from "./keptCatalogue";

const session = (tenant: string): AuthSession => ({
  token: "at",
  user: { id: "u1", name: "cashier", email: "c@x", role: "cashier", permissions: [] },
  tenant: { id: tenant, name: tenant, subdomain: tenant },
});
const GROCERIES = [
  { variant_id: "var_1001", product_title: "مياه معدنية", barcode: "6281000000014", sku: "WTR-330", price: "1.25" },
  { variant_id: "var_1002", product_title: "حليب طازج", barcode: "6281000000021", sku: "MLK-1000", price: "6.50" },
];

/** The offline platform signed in to `tenant`, whose server gives the groceries while `up.server` holds. */
function storePlatform(tenant: string, up: { server: boolean }, apiBaseUrl = "https://shop.example/api"): Platform {
  const base = createNoopPlatform({ initialSession: session(tenant), apiBaseUrl });
  const request = async (endpoint: string) => {
    if (!up.server) throw new TypeError("Load failed");
    if (endpoint.startsWith("pos/stock")) return GROCERIES;
    throw new Error("HTTP Error 404: ");
  };
  return { ...base, http: { request: request as Platform["http"]["request"] } };
}

let factory: IDBFactory;
beforeEach(() => {
  factory = new IDBFactory();
  vi.stubGlobal("indexedDB", factory);
  vi.stubGlobal("BroadcastChannel", undefined);
});
afterEach(() => {
  cleanup();
  closeDatabase();
  vi.unstubAllGlobals();
});

// Generous: the search waits 200 ms before each request, and the suite runs many files at once.
const WAIT = { timeout: 5_000 };
const cardTitles = () => [...document.querySelectorAll(".pos-product-card__title")].map((t) => t.textContent);
const cartNames = () => [...document.querySelectorAll(".pos-cart__item")].map((line) => line.firstElementChild?.firstElementChild?.textContent);

describe("the kept catalogue", () => {
  it("gives the sample only to the offline platform never given a catalogue, and each store its own after a restart", async () => {
    const up = { server: true };
    const riyadh = storePlatform("t_riyadh", up);
    const first = new KeptCatalogue();
    expect(await first.fallback(riyadh)).toBe(DEMO_PRODUCTS);
    // A live till never falls back to the sample articles.
    expect(await first.fallback({ ...riyadh, kind: "native" })).toEqual([]);
    await first.save(riyadh, [{ id: "var_1", name: "ماء", sku: "W", barcode: "1", price: "1.25", category: "عام" }]);

    closeDatabase();
    const afterRestart = new KeptCatalogue();
    expect((await afterRestart.fallback(riyadh)).map((p) => p.name)).toEqual(["ماء"]);
    expect(await afterRestart.fallback(storePlatform("t_jeddah", up))).toEqual([]);
    // The same store id on another server is another store.
    expect(await afterRestart.fallback(storePlatform("t_riyadh", up, "https://other.example/api"))).toEqual([]);
  });

  it("lets the cashier search and scan the store's articles while the server does not answer", async () => {
    const up = { server: true };
    const platform = storePlatform("t_riyadh", up);
    render(<CashierView platform={platform} />);
    await waitFor(() => expect(cardTitles()).toEqual(["مياه معدنية", "حليب طازج"]), WAIT);

    // Kept before the page goes (a fresh keeper reads what the database holds).
    await waitFor(async () => expect((await new KeptCatalogue().fallback(platform)).length).toBe(2), WAIT);

    // The server goes; the screen opens again later, on a page started afresh.
    up.server = false;
    cleanup();
    closeDatabase();
    const later = storePlatform("t_riyadh", up);
    render(<CashierView platform={later} />);
    await waitFor(() => expect(cardTitles()).toEqual(["مياه معدنية", "حليب طازج"]), WAIT);
    const field = screen.getByPlaceholderText("امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]");
    fireEvent.change(field, { target: { value: "حليب" } });
    await waitFor(() => expect(cardTitles()).toEqual(["حليب طازج"]), WAIT);
    fireEvent.change(field, { target: { value: "" } });
    await waitFor(() => expect(cardTitles()).toEqual(["مياه معدنية", "حليب طازج"]), WAIT);
    // ...and stays so: no sample shirts once the search has been answered from the kept catalogue.
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(cardTitles()).toEqual(["مياه معدنية", "حليب طازج"]);

    act(() => {
      window.dispatchEvent(new CustomEvent(SCAN_EVENT_NAME, { detail: { value: "6281000000021", durationMs: 40 } }));
    });
    await waitFor(() => expect(cartNames()).toEqual(["حليب طازج"]), WAIT);
  }, 30_000);
});
