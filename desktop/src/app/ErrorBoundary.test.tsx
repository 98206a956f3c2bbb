import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ErrorBoundary } from "./ErrorBoundary";
import { toFatalInfo } from "./fatal";
import { FatalPanel } from "./FatalPanel";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("toFatalInfo", () => {
  it.each([
    ["an error", new Error("secret detail")],
    ["a text", "boom"],
    ["null", null],
    ["an object with its own code", { code: "E42", requestId: "r-1" }],
  ])("gives code unknown and no request id for %s", (_name, thrown) => {
    expect(toFatalInfo(thrown)).toStrictEqual({ code: "unknown", requestId: null });
  });
});

describe("FatalPanel", () => {
  it("shows the brand, title, body and the code row; the request row only with an id", () => {
    const onRetry = vi.fn();
    render(<FatalPanel info={{ code: "unknown", requestId: null }} onRetry={onRetry} />);
    const panel = screen.getByRole("region", { name: "تعذّر عرض هذا القسم" });
    expect(panel.tagName).toBe("SECTION");
    expect(panel.getAttribute("dir")).toBe("rtl");
    expect(panel.dataset.code).toBe("unknown");
    expect(panel.querySelector(".fatal__brand")!.textContent).toBe("Zelqora");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("تعذّر عرض هذا الجزء");
    expect(panel.querySelector(".fatal__body")!.textContent).toBe(
      "لم يُفقد شيء من بياناتك. يمكنك إعادة المحاولة، وإن تكرّر الخطأ أرسل المعرّف أدناه إلى الدعم.",
    );
    expect([...panel.querySelectorAll(".fatal__metaRow")].map((row) => row.textContent)).toEqual(["رمز الخطأunknown"]);
    fireEvent.click(screen.getByRole("button", { name: "إعادة المحاولة" }));
    expect(onRetry).toHaveBeenCalledOnce();
    cleanup();

    render(<FatalPanel info={{ code: "E42", requestId: "req-7" }} onRetry={onRetry} />);
    expect([...document.querySelectorAll(".fatal__metaRow")].map((row) => row.textContent)).toEqual([
      "رمز الخطأE42",
      "معرّف الطلبreq-7",
    ]);
    expect(document.querySelector(".fatal__requestId")!.textContent).toBe("req-7");
  });
});

describe("ErrorBoundary", () => {
  it("replaces the tree with the panel, reports once, and rebuilds the tree on retry", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Flaky() {
      if (broken) throw new Error("render failed inside");
      return <p>working</p>;
    }
    // State below the boundary is gone after a retry: the tree is built afresh.
    function Counter() {
      const [count, setCount] = useState(0);
      return (
        <button type="button" onClick={() => setCount(count + 1)}>
          count {count}
        </button>
      );
    }
    const onFatal = vi.fn();
    const { rerender } = render(
      <StrictMode>
        <ErrorBoundary onFatal={onFatal}>
          <Counter />
        </ErrorBoundary>
      </StrictMode>,
    );
    fireEvent.click(screen.getByRole("button", { name: "count 0" }));
    expect(screen.getByRole("button", { name: "count 1" })).toBeTruthy();

    rerender(
      <StrictMode>
        <ErrorBoundary onFatal={onFatal}>
          <Counter />
          <Flaky />
        </ErrorBoundary>
      </StrictMode>,
    );
    expect(screen.getByRole("region", { name: "تعذّر عرض هذا القسم" })).toBeTruthy();
    expect(screen.queryByText(/count/)).toBeNull();
    expect(screen.queryByText(/render failed inside/)).toBeNull();
    expect(onFatal.mock.calls).toEqual([[{ code: "unknown", requestId: null }]]);

    broken = false;
    fireEvent.click(screen.getByRole("button", { name: "إعادة المحاولة" }));
    expect(screen.getByText("working")).toBeTruthy();
    expect(screen.getByRole("button", { name: "count 0" })).toBeTruthy();
    expect(onFatal).toHaveBeenCalledOnce();
  });
});
