import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from "react";

import type { Platform } from "../../platform/port";
import { connection as pageConnection, type Connection } from "../../shared/connection";
import { CartPanel } from "./sale/CartPanel";
import { HeldCartsDialog, PaymentDialog, ReturnsDialog, ShiftDialog } from "./CashierDialogs";
import { CatalogPanel } from "./lists/CatalogPanel";
import { parseCashAmount } from "../../shared/money";
import { addProductToCart, cartTotals, updateLineQuantity, type PosCart, type PosProduct } from "./sale/cart";
import { completeSale, isRefusal, paymentMethodOfKey, saleUnderwayStatusText } from "./sale/checkout";
import { saleOutcomeLine } from "./sale/saleLine";
import { doneLine, errorLine } from "./statusLine";
import {
  DEMO_PRODUCTS,
  filterByTerm,
  filterShownProducts,
  findByCode,
  hasReadablePrice,
  isEmptyAnswer,
  keepUnchanged,
  productFromScan,
  productFromStock,
  stockEndpoint,
  unreadablePriceStatus,
} from "./lists/catalog";
import { linkDisplayToCart } from "./display/displayChannel";
import { keptCatalogueOf } from "./lists/keptCatalogue";
import { MethodKeyGate } from "./sale/methodKeyGate";
import { outboxOf } from "../../store/outbox";
import {
  heldCartOf,
  notStoredOf,
  openingFloatText,
  SAMPLE_REFUND_CENTS,
  shiftWithRefund,
  type HeldCart,
  type ShiftState,
} from "./shift/shift";
import { CashierWorkingState, useWorkingField } from "./workingState";

export interface CashierViewProps {
  readonly platform: Platform;
  /**
   * The cashier's working state, kept by the frame so that it outlives the
   * screen. Without it the screen keeps its own for as long as it lives.
   */
  readonly workingState?: CashierWorkingState;
  /** What the page knows of the server (the page's own record unless given). */
  readonly connection?: Connection;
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

/** The status line for a scanned code the kept catalogue lacks while the server does not answer. */
export function scanNotFoundWhileSilentText(code: string): string {
  return `الرمز ${code} غير موجود في الكتالوج المحفوظ على الجهاز، والخادم لا يستجيب`;
}

const ALL_CLOSED: CashierDialogs = { payment: false, shift: false, held: false, returns: false };

/** How long the search text must stay unchanged before the server is asked. */
export const SEARCH_DEBOUNCE_MS = 200;
/** What the status line says after a refund of the sample receipt. */
const REFUND_STATUS = "تم إرجاع الصنف بنجاح وصرف 185.00 ر.س نقداً للعميل وفتح الدرج";

type Update<T> = T | ((current: T) => T);

/**
 * Settles when `wait` does, or as soon as the server is found not to answer
 * (at once when it is already): a wait for the server never outlasts the
 * first request it left unanswered.
 */
function untilSettledOrSilent(wait: Promise<unknown>, connection: Connection): Promise<void> {
  if (connection.state === "unreachable") return Promise.resolve();
  return new Promise<void>((resolve) => {
    const done = () => {
      stop();
      resolve();
    };
    const stop = connection.subscribe(() => {
      if (connection.state === "unreachable") done();
    });
    wait.then(done, done);
  });
}

/** A promise and the function that settles it. */
function settleable(): { readonly promise: Promise<void>; readonly settle: () => void } {
  let settle!: () => void;
  const promise = new Promise<void>((resolve) => {
    settle = resolve;
  });
  return { promise, settle };
}

/**
 * State whose latest value is also readable at once through a ref: the
 * screen's handlers run between renders (after server answers, from timers),
 * and each of them must see what the one before it left, rendered or not.
 */
function useLatestState<T>(initial: T) {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next: Update<T>) => {
    ref.current = typeof next === "function" ? (next as (current: T) => T)(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, ref, set] as const;
}

/**
 * The point-of-sale screen. The cart, the shift, the held carts and the
 * status line live in the working state, which the frame keeps while other
 * tabs are open; the catalogue, the search, the dialogs and their fields
 * are the screen's own and start afresh each time the cashier tab opens.
 */
export function CashierView({ platform, workingState, connection = pageConnection }: CashierViewProps) {
  // A live till never shows sample figures or a sample receipt; the offline platform does.
  const live = platform.kind === "native";
  const [ownState] = useState(() => (workingState === undefined ? new CashierWorkingState({ scope: null, live }) : null));
  const state = workingState ?? ownState!;
  const [search, setSearch] = useState("");
  const [cart, cartRef, setCartNow] = useWorkingField(state, "cart");
  // A live till starts with nothing to sell until a catalogue comes; the offline platform with the sample.
  const [products, productsRef, setProducts] = useLatestState<readonly PosProduct[]>(live ? [] : DEMO_PRODUCTS);
  // The server gave no catalogue and none is kept for the store: the grid says so.
  const [catalogueUnavailable, setCatalogueUnavailable] = useState(false);
  // Settled once the first search has filled the catalogue (from the server, the kept one or the sample).
  const [catalogueKnown] = useState(settleable);
  const [, workingSessionRef] = useWorkingField(state, "workingSessionId");
  const [, registerRef] = useWorkingField(state, "registerId");
  const [heldCarts, heldRef, setHeldCarts] = useWorkingField(state, "heldCarts");
  const [dialogs, dialogsRef, setDialogs] = useLatestState<CashierDialogs>(ALL_CLOSED);
  const [status, , setStatus] = useWorkingField(state, "status");
  const [shift, shiftRef, setShiftNow] = useWorkingField(state, "shift");
  // The shift being closed, shown by the shift dialog until its close has run.
  const [shiftClosing, setShiftClosing] = useState<ShiftState | null>(null);
  const [interruptedSales] = useWorkingField(state, "interruptedSales");
  const [saleUnderwayCents, , setSaleUnderway] = useWorkingField(state, "saleUnderwayCents");
  const [openingFloat, setOpeningFloat] = useState("500.00");
  const [countedCash, setCountedCash] = useState("");
  const [returnReceipt, setReturnReceipt] = useState("");
  const [returnFound, setReturnFound] = useState(false);
  const [returnUnavailable, setReturnUnavailable] = useState(false);
  const [unconfirmedSales] = useWorkingField(state, "unconfirmedSales");
  const searchRef = useRef<HTMLInputElement>(null);

  // One checkout, one close, one opening and one refund at a time: a press
  // while its own step runs does nothing.
  // These live with the working state, so they hold across a visit to another tab.
  const { checkout: checkoutRunning, closing: closingShift, opening: openingShift, refunding } = state.busy;

  const totals = useMemo(() => cartTotals(cart), [cart]);

  const openDialog = useCallback(
    (name: keyof CashierDialogs) => setDialogs((current) => (current[name] ? current : { ...current, [name]: true })),
    [setDialogs],
  );
  const closeDialog = useCallback(
    (name: keyof CashierDialogs) => setDialogs((current) => (current[name] ? { ...current, [name]: false } : current)),
    [setDialogs],
  );

  /**
   * A payment dialog left without anything it could sell (the cart held or
   * emptied behind it, the shift closed) goes, so that no later key or click
   * checks out what is no longer there. A running checkout closes it itself.
   */
  const dropUnpayableDialog = useCallback(() => {
    if (!dialogsRef.current.payment || checkoutRunning.current) return;
    if (cartRef.current.length === 0 || !shiftRef.current.isOpen) closeDialog("payment");
  }, [dialogsRef, cartRef, shiftRef, closeDialog]);

  const setCart = useCallback(
    (next: Update<PosCart>) => {
      setCartNow(next);
      dropUnpayableDialog();
    },
    [setCartNow, dropUnpayableDialog],
  );
  const setShift = useCallback(
    (next: Update<ShiftState>) => {
      setShiftNow(next);
      dropUnpayableDialog();
    },
    [setShiftNow, dropUnpayableDialog],
  );

  // The register and the working session: the frame asks for them once per
  // sign-in; a screen with a working state of its own asks when it opens.
  useEffect(() => {
    if (ownState === null) return;
    void ownState.shiftSessions.start(platform);
    const unfollow = ownState.followOutbox(outboxOf(platform));
    return () => {
      unfollow();
      ownState.shiftSessions.stop();
    };
  }, [ownState, platform]);

  // The catalogue search: one request per pause in typing; only the latest
  // text's answer counts. The whole catalogue, when the server gives it, is
  // kept for the store; without an answer the kept one is searched instead.
  const searchAnswered = useRef(false);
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
        if (Array.isArray(answer) && answer.length > 0) {
          const found = answer.map(productFromStock);
          searchAnswered.current = true;
          setProducts((shown) => keepUnchanged(shown, found));
          setCatalogueUnavailable(false);
          catalogueKnown.settle();
          if (term === "") void keptCatalogueOf(platform).save(platform, found);
          return;
        }
        const fallback = await keptCatalogueOf(platform).fallback(platform);
        if (!current) return;
        searchAnswered.current = true;
        setProducts((shown) => keepUnchanged(shown, filterByTerm(fallback, term)));
        // An empty list the server gave is the store's answer; no answer and nothing kept is a failure.
        setCatalogueUnavailable(!Array.isArray(answer) && fallback.length === 0);
        catalogueKnown.settle();
      })();
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [search, platform, setProducts, catalogueKnown]);

  // Until the first search has its answer, the store's kept catalogue is shown.
  useEffect(() => {
    let open = true;
    void keptCatalogueOf(platform).fallback(platform).then((fallback) => {
      if (open && !searchAnswered.current && fallback !== DEMO_PRODUCTS) setProducts((shown) => keepUnchanged(shown, fallback));
    });
    return () => {
      open = false;
    };
  }, [platform, setProducts]);

  const addToCart = useCallback(
    (product: PosProduct) => {
      if (!shiftRef.current.isOpen) {
        openDialog("shift");
        return;
      }
      // Nothing is sold at a price the till made up.
      if (!hasReadablePrice(product)) {
        setStatus(errorLine(unreadablePriceStatus(product)));
        return;
      }
      setCart((current) => addProductToCart(current, product));
    },
    [shiftRef, openDialog, setCart, setStatus],
  );

  const updateQuantity = useCallback(
    (productId: string, step: 1 | -1) => setCart((current) => updateLineQuantity(current, productId, step)),
    [setCart],
  );

  const clearCart = useCallback(() => setCart([]), [setCart]);

  /** The server's product for a scanned code, or null when it gives none. */
  const askServerForScan = useCallback(
    async (workingSessionId: string, code: string): Promise<PosProduct | null> => {
      try {
        const answer = await platform.http.request<unknown>(`pos/sessions/${encodeURIComponent(workingSessionId)}/scan`, {
          method: "POST",
          body: { identifier_type: "barcode", value: code },
        });
        return isEmptyAnswer(answer) ? null : productFromScan(answer, code);
      } catch {
        return null;
      }
    },
    [platform],
  );

  /**
   * A scan is looked up once the screen knows where to look: at the server
   * while a working session is known, else (or when the server gives
   * nothing) in the catalogue. A scan that arrives before the register and
   * working session are settled waits for them, and one that is to be looked
   * up here waits for the first catalogue. Scans are looked up one after
   * another, so their articles reach the cart in the order they were
   * scanned. While the server does not answer, nothing waits for it: the
   * kept catalogue is searched at once, and a code not found there is told
   * on the status line.
   */
  const scansLookedUp = useRef<Promise<void>>(Promise.resolve());
  const handleScan = useEffectEvent((value: unknown) => {
    const code = typeof value === "string" ? value.trim() : "";
    if (code === "") return;
    scansLookedUp.current = scansLookedUp.current.then(() => lookUpScan(code)).catch(() => undefined);
  });

  const lookUpScan = useEffectEvent(async (code: string) => {
    await untilSettledOrSilent(state.shiftSessions.settled(), connection);
    const workingSessionId = workingSessionRef.current;
    const silent = connection.state === "unreachable";
    if (workingSessionId !== null && !silent) {
      const product = await askServerForScan(workingSessionId, code);
      if (product !== null) {
        addToCart(product);
        return;
      }
    }
    await untilSettledOrSilent(catalogueKnown.promise, connection);
    // Every scan takes the same road here, so scans keep their order.
    const fallback = await keptCatalogueOf(platform).fallback(platform);
    const found = findByCode(productsRef.current, code) ?? findByCode(fallback, code);
    if (found !== undefined) {
      addToCart(found);
      return;
    }
    // Not asked of a server that does not answer: said at once, and the next scan goes on.
    if (silent) setStatus(errorLine(scanNotFoundWhileSilentText(code)));
  });

  useEffect(() => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      handleScan(typeof detail === "object" && detail !== null ? (detail as { value?: unknown }).value : undefined);
    };
    window.addEventListener(SCAN_EVENT_NAME, listener);
    return () => window.removeEventListener(SCAN_EVENT_NAME, listener);
  }, []);

  // The customer display follows the working state's cart; a working state
  // of the screen's own is followed while the screen lives.
  useEffect(() => (ownState === null ? undefined : linkDisplayToCart(ownState)), [ownState]);

  useEffect(() => {
    searchRef.current?.focus();
  }, []);

  /**
   * The checkout with the method of `methodLabel`: post the sale, kick the
   * drawer for cash, print the receipt, count the sale in the shift, report
   * it and take the sold lines out of the cart. It sells the cart as it
   * stands when it starts; articles added meanwhile stay in the cart, and a
   * cart emptied, held or replaced meanwhile is not touched at all. A
   * second checkout while one runs or while the shift is closing, and a
   * checkout of a cart that is empty or under a closed shift, do nothing.
   */
  const handleCheckout = useCallback(
    async (methodLabel: string): Promise<void> => {
      if (checkoutRunning.current || closingShift.current || !dialogsRef.current.payment) return;
      const lines = cartRef.current;
      const soldFrom = state.cartGeneration;
      const started = shiftRef.current;
      if (lines.length === 0 || !started.isOpen) return;
      checkoutRunning.current = true;
      const saleTotals = cartTotals(lines);
      const registerId = registerRef.current;
      setSaleUnderway(saleTotals.totalCents);
      try {
        // The shift counts the sale as it is written down (the working
        // state does that), and not at all when the server refuses it.
        const outcome = await completeSale(
          platform,
          {
            registerId,
            lines,
            totals: saleTotals,
            methodLabel,
            shiftNumber: started.number,
            cashierName: started.cashierName,
          },
          undefined,
          { book: state, connection },
        );
        const line = saleOutcomeLine(outcome, { registerId, totalCents: saleTotals.totalCents, methodLabel });
        setStatus(line);
        // A refused sale leaves the cart as it was, for the cashier to mend.
        if (!isRefusal(outcome)) {
          state.removeSold(lines, soldFrom);
          // The server may have stored the sale already (an answer without a
          // receipt number); a receipt or pulse the print system refuses is told.
          void state.readUnconfirmed(outboxOf(platform));
          const sold = line.sale;
          if (sold !== undefined) void outcome.devices.then((failures) => state.devicesFailed(sold, failures));
        }
        closeDialog("payment");
      } catch {
        // Nothing on this road fails the sale.
      } finally {
        checkoutRunning.current = false;
        setSaleUnderway(null);
      }
    },
    [platform, state, connection, checkoutRunning, closingShift, dialogsRef, cartRef, shiftRef, registerRef, closeDialog, setSaleUnderway],
  );

  const pickPaymentMethod = useCallback(
    (methodLabel: string) => {
      void handleCheckout(methodLabel);
    },
    [handleCheckout],
  );

  /**
   * Closes the shift with the counted cash (shiftSessions keeps the close,
   * tells the server and prints the Z-report). While it runs, the dialog
   * shows the shift being closed. A sale under way belongs to this shift:
   * the close waits for no checkout (press again once it is through), so
   * the Z-report never misses a sale.
   */
  const handleCloseShift = useCallback(async () => {
    const counted = countedCash;
    const countedAmount = parseCashAmount(counted);
    const closing = shiftRef.current;
    if (closingShift.current || openingShift.current || checkoutRunning.current || !countedAmount.ok || !closing.isOpen) return;
    closingShift.current = true;
    setShiftClosing(closing);
    try {
      const line = await state.shiftSessions.close(platform, { text: counted, cents: countedAmount.cents });
      dropUnpayableDialog();
      if (line === null) return;
      closeDialog("shift");
      setCountedCash("");
      setStatus(line);
    } finally {
      closingShift.current = false;
      setShiftClosing(null);
    }
  }, [countedCash, platform, state, shiftRef, closeDialog, dropUnpayableDialog]);

  /** Opens the next shift with the float typed in the dialog (shiftSessions keeps the opening and tells the server). */
  const handleOpenShift = useCallback(async () => {
    const floatText = openingFloatText(openingFloat);
    if (openingShift.current || closingShift.current || shiftRef.current.isOpen || floatText === null) return;
    openingShift.current = true;
    try {
      const line = await state.shiftSessions.open(platform, floatText);
      if (line === null) return;
      closeDialog("shift");
      setStatus(line);
    } finally {
      openingShift.current = false;
    }
  }, [openingFloat, platform, state, shiftRef, closeDialog]);

  /** Parks the cart at the head of the held list. Not while a checkout is selling it. */
  const handleHoldCart = useCallback(() => {
    const lines = cartRef.current;
    if (lines.length === 0 || checkoutRunning.current) return;
    const held = heldCartOf(lines, heldRef.current.length, cartTotals(lines).totalCents, new Date());
    setHeldCarts((current) => [held, ...current]);
    setCart([]);
    setStatus(doneLine("تم تعليق الفاتورة بنجاح وحفظها في قائمة الانتظار"));
  }, [cartRef, heldRef, setHeldCarts, setCart]);

  /** Brings a held cart back in place of the cart. Not while a checkout is selling the cart. */
  const handleResumeCart = useCallback(
    (held: HeldCart) => {
      if (checkoutRunning.current || !heldRef.current.includes(held)) return;
      state.replaceCart(held.cart);
      setHeldCarts((current) => current.filter((entry) => entry !== held));
      closeDialog("held");
      setStatus(doneLine(`تم استرجاع سلة: ${held.note}`));
    },
    [heldRef, setCart, setHeldCarts, closeDialog],
  );

  /**
   * The cashier leaves the payment dialog. A sale being completed goes on
   * without it: the status line says so until the sale's outcome replaces it.
   */
  const leavePaymentDialog = useCallback(() => {
    if (!dialogsRef.current.payment) return;
    closeDialog("payment");
    const underway = state.snapshot.saleUnderwayCents;
    if (underway !== null) setStatus(doneLine(saleUnderwayStatusText(underway)));
  }, [state, dialogsRef, closeDialog, setStatus]);

  const closeReturns = useCallback(() => {
    closeDialog("returns");
    setReturnReceipt("");
    setReturnFound(false);
    setReturnUnavailable(false);
  }, [closeDialog]);

  /** "بحث": the sample receipt on the offline platform; a live till cannot look receipts up and says so. */
  const searchReceipt = useCallback(() => {
    if (live) setReturnUnavailable(true);
    else setReturnFound(true);
  }, [live]);

  /**
   * The refund of the sample receipt: the cash paid back leaves the drawer,
   * so it counts in the shift before the drawer opens. With the shift closed
   * there is no shift to count it in: the shift dialog opens instead. Not
   * while the shift is closing, whose report would miss it.
   */
  const handleRefund = useCallback(async () => {
    // A live till finds no receipt, so it pays nothing back.
    if (live || refunding.current || closingShift.current) return;
    if (!shiftRef.current.isOpen) {
      closeReturns();
      openDialog("shift");
      return;
    }
    refunding.current = true;
    setShift((current) => shiftWithRefund(current, SAMPLE_REFUND_CENTS));
    try {
      try {
        await platform.printer.openCashDrawer();
      } catch {
        // The refund stands.
      }
      closeReturns();
      setStatus(doneLine(REFUND_STATUS));
    } finally {
      refunding.current = false;
    }
  }, [platform, live, closeReturns, shiftRef, openDialog, setShift]);

  // The screen's keyboard map, for as long as the screen lives, wherever the focus is.
  const onPaymentKey = useEffectEvent((key: string) => {
    const method = paymentMethodOfKey(key);
    if (method !== undefined && dialogsRef.current.payment) void handleCheckout(method.label);
  });

  const onKeyDown = useEffectEvent((event: KeyboardEvent, gate: MethodKeyGate) => {
    const open = dialogsRef.current;
    const key = event.key;
    const paymentKey = paymentMethodOfKey(key) !== undefined;
    gate.keyDown({ key, timeStamp: event.timeStamp, repeat: event.repeat, pick: open.payment && paymentKey });
    switch (key) {
      case "Escape":
        if (open.payment) leavePaymentDialog();
        else if (open.shift) closeDialog("shift");
        else if (open.held) closeDialog("held");
        else if (open.returns) closeReturns();
        else return;
        event.preventDefault();
        return;
      case "F1":
        event.preventDefault();
        if (shiftRef.current.isOpen && cartRef.current.length > 0) openDialog("payment");
        return;
      case "F2":
        event.preventDefault();
        if (cartRef.current.length > 0) handleHoldCart();
        else if (open.held) closeDialog("held");
        else openDialog("held");
        return;
      case "F3":
        event.preventDefault();
        openDialog("returns");
        return;
      case "F4":
        event.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
        return;
      case "F9":
        event.preventDefault();
        openDialog("shift");
        return;
      default:
        // A payment key is acted on once the gate has seen that it was pressed by hand.
        if (paymentKey && open.payment) event.preventDefault();
    }
  });

  useEffect(() => {
    const gate = new MethodKeyGate((key) => onPaymentKey(key));
    const listener = (event: KeyboardEvent) => onKeyDown(event, gate);
    window.addEventListener("keydown", listener);
    return () => {
      window.removeEventListener("keydown", listener);
      gate.dispose();
    };
  }, []);

  const openCustomerDisplay = useCallback(() => {
    platform.shell.openCustomerDisplay().catch(() => false);
  }, [platform]);
  const openShiftDialog = useCallback(() => openDialog("shift"), [openDialog]);
  const openHeldDialog = useCallback(() => openDialog("held"), [openDialog]);
  const openReturnsDialog = useCallback(() => openDialog("returns"), [openDialog]);
  const openPaymentDialog = useCallback(() => openDialog("payment"), [openDialog]);
  const dismissInterrupted = useCallback(() => state.dismissInterrupted(), [state]);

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
        catalogueUnavailable={catalogueUnavailable}
        shift={shift}
        heldCount={heldCarts.length}
        status={status}
        interruptedSales={interruptedSales}
        onDismissInterrupted={dismissInterrupted}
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
        onHold={handleHoldCart}
        onClear={clearCart}
        onCheckout={openPaymentDialog}
      />
      {dialogs.payment && (
        <PaymentDialog
          totalCents={totals.totalCents}
          sending={saleUnderwayCents !== null}
          onPick={pickPaymentMethod}
          onClose={leavePaymentDialog}
        />
      )}
      {dialogs.shift && (
        <ShiftDialog
          shift={shiftClosing ?? shift}
          notStored={notStoredOf(unconfirmedSales)}
          openingFloat={openingFloat}
          onOpeningFloatChange={setOpeningFloat}
          countedCash={countedCash}
          onCountedCashChange={setCountedCash}
          onCloseShift={() => void handleCloseShift()}
          onOpenShift={() => void handleOpenShift()}
          onClose={() => closeDialog("shift")}
        />
      )}
      {dialogs.held && <HeldCartsDialog held={heldCarts} onResume={handleResumeCart} onClose={() => closeDialog("held")} />}
      {dialogs.returns && (
        <ReturnsDialog
          receiptNumber={returnReceipt}
          onReceiptNumberChange={setReturnReceipt}
          found={returnFound}
          unavailable={returnUnavailable}
          onSearch={searchReceipt}
          onRefund={() => void handleRefund()}
          onClose={closeReturns}
        />
      )}
    </div>
  );
}
