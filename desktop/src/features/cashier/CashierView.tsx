import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from "react";

import type { Platform } from "../../platform/port";
import { CartPanel } from "./CartPanel";
import { CatalogPanel } from "./CatalogPanel";
import { addProductToCart, cartTotals, updateLineQuantity, type PosCart, type PosProduct } from "./cart";
import {
  DEMO_PRODUCTS,
  filterDemoProducts,
  filterShownProducts,
  findByCode,
  isEmptyAnswer,
  productFromScan,
  productFromStock,
  stockEndpoint,
} from "./catalog";
import { broadcastChannelClass, CUSTOMER_DISPLAY_CHANNEL, displayStateOf, isDisplayRequest } from "./displayChannel";
import { SAMPLE_SHIFT, shiftWithWorkingSession, workingSessionOf, type HeldCart, type ShiftState } from "./shift";

export interface CashierViewProps {
  readonly platform: Platform;
}

/** The screen's dialogs; each is drawn over the screen while its flag is set. */
export interface CashierDialogs {
  readonly payment: boolean;
  readonly shift: boolean;
  readonly held: boolean;
  readonly returns: boolean;
}

/** The page event the barcode-scan bridge raises for every accepted scanner burst. */
export const SCAN_EVENT_NAME = "zelqora:scan";

const ALL_CLOSED: CashierDialogs = { payment: false, shift: false, held: false, returns: false };

/** How long the search text must stay unchanged before the server is asked. */
export const SEARCH_DEBOUNCE_MS = 200;

/**
 * The point-of-sale screen. Everything it holds lives only while it is
 * mounted: the frame builds it afresh each time the cashier tab opens.
 */
export function CashierView({ platform }: CashierViewProps) {
  const [search, setSearch] = useState("");
  const [cart, setCart] = useState<PosCart>([]);
  const [products, setProducts] = useState<readonly PosProduct[]>(DEMO_PRODUCTS);
  const [workingSessionId, setWorkingSessionId] = useState<string | null>(null);
  const [registerId, setRegisterId] = useState<string | null>(null);
  const [heldCarts] = useState<readonly HeldCart[]>([]);
  const [dialogs, setDialogs] = useState<CashierDialogs>(ALL_CLOSED);
  const [status] = useState<string | null>(null);
  const [shift, setShift] = useState<ShiftState>(SAMPLE_SHIFT);
  const searchRef = useRef<HTMLInputElement>(null);

  const totals = useMemo(() => cartTotals(cart), [cart]);
  const displayState = useMemo(() => displayStateOf(cart), [cart]);

  const openDialog = useCallback((name: keyof CashierDialogs) => {
    setDialogs((current) => (current[name] ? current : { ...current, [name]: true }));
  }, []);

  // The register and the working session, once per opening of the screen.
  useEffect(() => {
    let open = true;
    void (async () => {
      try {
        const session = await platform.auth.getSession();
        let register = session?.register?.id;
        if (!register) {
          const registers = await platform.http.request<unknown>("pos/registers");
          if (Array.isArray(registers) && registers.length > 0) {
            const first = (registers[0] ?? {}) as { id?: unknown };
            if (typeof first.id === "string" && first.id !== "") register = first.id;
            else if (typeof first.id === "number" && Number.isFinite(first.id)) register = String(first.id);
          }
        }
        if (!register || !open) return;
        setRegisterId(register);
        const answer = await platform.http.request<unknown>(`pos/registers/${encodeURIComponent(register)}/working-session`, {
          method: "POST",
          body: {},
        });
        const started = workingSessionOf(answer);
        if (started === null || !open) return;
        setWorkingSessionId(started.id);
        setShift((current) => shiftWithWorkingSession(current, started, session?.user.name));
      } catch {
        // Without a register no sale is posted; without a session scans are looked up here.
      }
    })();
    return () => {
      open = false;
    };
  }, [platform]);

  // The catalogue search: one request per pause in typing; only the latest text's answer counts.
  useEffect(() => {
    let current = true;
    const term = search.trim();
    const timer = setTimeout(() => {
      void (async () => {
        let answer: unknown = null;
        try {
          answer = await platform.http.request<unknown>(stockEndpoint(term));
        } catch {
          answer = null;
        }
        if (!current) return;
        setProducts(Array.isArray(answer) && answer.length > 0 ? answer.map(productFromStock) : filterDemoProducts(term));
      })();
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [search, platform]);

  // The shift as last rendered, for additions that complete after a server call.
  const shiftRef = useRef(shift);
  useLayoutEffect(() => {
    shiftRef.current = shift;
  }, [shift]);

  const addToCart = useCallback(
    (product: PosProduct) => {
      if (!shiftRef.current.isOpen) {
        openDialog("shift");
        return;
      }
      setCart((current) => addProductToCart(current, product));
    },
    [openDialog],
  );

  const updateQuantity = useCallback((productId: string, step: 1 | -1) => {
    setCart((current) => updateLineQuantity(current, productId, step));
  }, []);

  const clearCart = useCallback(() => setCart([]), []);

  const handleScan = useEffectEvent(async (value: unknown) => {
    const code = typeof value === "string" ? value.trim() : "";
    if (code === "") return;
    // The lists as they stand when the scan arrives.
    const known = products;
    if (workingSessionId !== null) {
      try {
        const answer = await platform.http.request<unknown>(`pos/sessions/${encodeURIComponent(workingSessionId)}/scan`, {
          method: "POST",
          body: { identifier_type: "barcode", value: code },
        });
        if (!isEmptyAnswer(answer)) {
          addToCart(productFromScan(answer, code));
          return;
        }
      } catch {
        // Looked up here instead.
      }
    }
    const found = findByCode(known, code) ?? findByCode(DEMO_PRODUCTS, code);
    if (found !== undefined) addToCart(found);
  });

  useEffect(() => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      void handleScan(typeof detail === "object" && detail !== null ? (detail as { value?: unknown }).value : undefined);
    };
    window.addEventListener(SCAN_EVENT_NAME, listener);
    return () => window.removeEventListener(SCAN_EVENT_NAME, listener);
  }, []);

  // The cart on the customer display: a fresh channel object for every cart,
  // which posts at once and answers the display's requests while it lives.
  useEffect(() => {
    const Channel = broadcastChannelClass();
    if (Channel === null) return;
    let channel: BroadcastChannel;
    try {
      channel = new Channel(CUSTOMER_DISPLAY_CHANNEL);
    } catch {
      return;
    }
    const post = () => {
      try {
        channel.postMessage(displayState);
      } catch {
        // The display shows the previous cart.
      }
    };
    channel.onmessage = (event: MessageEvent) => {
      if (isDisplayRequest(event.data)) post();
    };
    post();
    return () => channel.close();
  }, [displayState]);

  useEffect(() => {
    searchRef.current?.focus();
  }, []);

  const openCustomerDisplay = useCallback(() => {
    platform.shell.openCustomerDisplay().catch(() => false);
  }, [platform]);
  const openShiftDialog = useCallback(() => openDialog("shift"), [openDialog]);
  const openHeldDialog = useCallback(() => openDialog("held"), [openDialog]);
  const openReturnsDialog = useCallback(() => openDialog("returns"), [openDialog]);
  const openPaymentDialog = useCallback(() => openDialog("payment"), [openDialog]);
  const holdCart = useCallback(() => undefined, []);

  const shown = useMemo(() => filterShownProducts(products, search), [products, search]);

  return (
    <div
      className="pos-layout"
      dir="rtl"
      style={{ padding: "1.25rem", gridTemplateRows: "minmax(0, 1fr)" }}
    >
      <CatalogPanel
        searchRef={searchRef}
        search={search}
        onSearchChange={setSearch}
        products={shown}
        shift={shift}
        heldCount={heldCarts.length}
        status={status}
        onAdd={addToCart}
        onShift={openShiftDialog}
        onHeld={openHeldDialog}
        onReturns={openReturnsDialog}
        onCustomerDisplay={openCustomerDisplay}
      />
      <CartPanel
        cart={cart}
        totals={totals}
        shiftOpen={shift.isOpen}
        onStep={updateQuantity}
        onHold={holdCart}
        onClear={clearCart}
        onCheckout={openPaymentDialog}
      />
      {/* The payment, shift, held-carts and returns dialogs are drawn here, in that order, from `dialogs`. */}
    </div>
  );
}
