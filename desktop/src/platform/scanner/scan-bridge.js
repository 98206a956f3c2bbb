/*
 * Barcode-scan bridge.
 *
 * Keyboard-wedge scanners type a code as a burst of fast key presses ended by
 * Enter. This script tells such a burst from human typing and turns every
 * accepted burst into one "zelqora:scan" event on the window, whose detail is
 * { value, durationMs }.
 *
 * The same text has two consumers, so it stays a classic script (no module
 * syntax, no type annotations):
 *  - the desktop shell embeds it at build time and injects it into every
 *    top-level document of the main window before the page's own scripts;
 *    there it installs one key-down listener and leaves the handle
 *    window.__ZelqoraScanBridge;
 *  - loaded through a CommonJS-style loader (module.exports), it only exports
 *    its pieces and installs nothing.
 *
 * Keys are decoded from the physical key code (event.code), never from the
 * typed character: an Arabic (or any other) keyboard layout would otherwise
 * turn the scanner's keys into other characters.
 */
(function () {
  "use strict";

  var SCAN_EVENT_NAME = "zelqora:scan";
  var SHIFT_CODES = ["ShiftLeft", "ShiftRight"];

  // Punctuation keys without Shift.
  var PUNCTUATION = {
    Minus: "-",
    Period: ".",
    Comma: ",",
    Slash: "/",
  };

  // Keys with Shift held: the symbols of a US keyboard, whatever layout is active.
  var SHIFTED = {
    Minus: "_",
    Equal: "+",
    Digit3: "#",
    Digit1: "!",
    Digit2: "@",
    Digit4: "$",
    Digit5: "%",
    Digit6: "^",
    Digit7: "&",
    Digit8: "*",
    Digit9: "(",
    Digit0: ")",
    Slash: "?",
    Period: ">",
    Comma: "<",
  };

  // ASCII letters and digits and . / _ + # ! @ $ % ^ & * ( ) ? < > , -
  var CHARSET = /^[0-9A-Za-z.\/_+#!@$%^&*()?<>,\-]+$/;

  var DEFAULT_MAX_GAP_MS = 80;
  var DEFAULT_MIN_LENGTH = 6;
  var DEFAULT_MAX_LENGTH = 64;

  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  function eventCode(event) {
    return event && typeof event.code === "string" ? event.code : "";
  }

  // The character a scanner meant by this key, or null when the key is not
  // part of the barcode set.
  function decodeEventCode(event) {
    var code = eventCode(event);
    var shift = Boolean(event) && event.shiftKey === true;

    if (code.length === 4 && code.indexOf("Key") === 0) {
      var letter = code.charAt(3);
      return shift ? letter.toUpperCase() : letter.toLowerCase();
    }
    if (code.length === 6 && code.indexOf("Digit") === 0) {
      if (shift) return own(SHIFTED, code) ? SHIFTED[code] : null;
      return code.charAt(5);
    }
    if (code.length === 7 && code.indexOf("Numpad") === 0) {
      var digit = code.charAt(6);
      return digit >= "0" && digit <= "9" ? digit : null;
    }
    if (shift && own(SHIFTED, code)) return SHIFTED[code];
    if (own(PUNCTUATION, code)) return PUNCTUATION[code];
    return null;
  }

  // True when the key goes to a text field: an input of any type, a text
  // area or content-editable element.
  function isEditableTarget(event) {
    var target = event ? event.target : null;
    if (!target) return false;
    var tag = typeof target.tagName === "string" ? target.tagName.toUpperCase() : "";
    return tag === "INPUT" || tag === "TEXTAREA" || target.isContentEditable === true;
  }

  // The state of one burst.
  function ScannerBuffer(options) {
    var opts = options || {};
    this.maxGapMs = typeof opts.maxGapMs === "number" ? opts.maxGapMs : DEFAULT_MAX_GAP_MS;
    this.minLength = typeof opts.minLength === "number" ? opts.minLength : DEFAULT_MIN_LENGTH;
    this.maxLength = typeof opts.maxLength === "number" ? opts.maxLength : DEFAULT_MAX_LENGTH;
    this.chars = [];
    this.firstAt = null;
    this.lastAt = null;
  }

  ScannerBuffer.prototype.reset = function () {
    this.chars = [];
    this.firstAt = null;
    this.lastAt = null;
  };

  // Feeds one key-down event. The outcome is { accepted: false } while a burst
  // is being collected (and for Shift), { accepted: false, reason } when the
  // burst is given up, and { accepted: true, value, durationMs } on the Enter
  // that ends a valid burst. The order of the checks matters.
  ScannerBuffer.prototype.push = function (event) {
    var now = event && typeof event.timeStamp === "number" ? event.timeStamp : 0;
    var code = eventCode(event);

    // A stale burst is noticed only when the next key arrives.
    if (this.lastAt !== null && now - this.lastAt > this.maxGapMs) this.reset();

    // Enter is tested before decoding: it never counts as a human key.
    if (code === "Enter" || code === "NumpadEnter") {
      var value = this.chars.join("");
      var durationMs = this.firstAt === null ? 0 : Math.max(0, now - this.firstAt);
      this.reset();
      if (value.length < this.minLength) return { accepted: false, reason: "too_short" };
      if (value.length > this.maxLength) return { accepted: false, reason: "too_long" };
      if (!CHARSET.test(value)) return { accepted: false, reason: "charset" };
      return { accepted: true, value: value, durationMs: durationMs };
    }

    // Shift keeps a started burst alive but adds no character.
    if (SHIFT_CODES.indexOf(code) !== -1) {
      if (this.chars.length > 0) this.lastAt = now;
      return { accepted: false };
    }

    var ch = decodeEventCode(event);
    if (ch === null) {
      // One key outside the barcode set proves a human hand.
      this.reset();
      return { accepted: false, reason: "human_key" };
    }
    if (this.chars.length >= this.maxLength) {
      this.reset();
      return { accepted: false, reason: "too_long" };
    }
    if (this.chars.length === 0) this.firstAt = now;
    this.chars.push(ch);
    this.lastAt = now;
    return { accepted: false };
  };

  // Installs the key-down listener on the window's document, once per window.
  function install(win) {
    if (!win || win.__ZELQORA_SCAN_BRIDGE_INSTALLED) return false;
    win.__ZELQORA_SCAN_BRIDGE_INSTALLED = true;
    var buffer = new ScannerBuffer();
    win.document.addEventListener(
      "keydown",
      function (event) {
        if (isEditableTarget(event)) {
          // Keys typed into a text field stay there, scanner or not.
          buffer.reset();
          return;
        }
        var outcome = buffer.push(event);
        if (!outcome.accepted) return;
        // The accepted Enter must not activate whatever control has the focus.
        event.preventDefault();
        win.dispatchEvent(
          new win.CustomEvent(SCAN_EVENT_NAME, {
            bubbles: false,
            cancelable: false,
            detail: { value: outcome.value, durationMs: outcome.durationMs },
          }),
        );
      },
      true,
    );
    return true;
  }

  if (typeof module === "object" && module !== null && module.exports) {
    module.exports = {
      SCAN_EVENT_NAME: SCAN_EVENT_NAME,
      decodeEventCode: decodeEventCode,
      isEditableTarget: isEditableTarget,
      ScannerBuffer: ScannerBuffer,
      install: install,
    };
    return;
  }

  if (typeof window !== "undefined" && window && typeof document !== "undefined" && document) {
    install(window);
    window.__ZelqoraScanBridge = {
      SCAN_EVENT_NAME: SCAN_EVENT_NAME,
      decodeEventCode: decodeEventCode,
      isEditableTarget: isEditableTarget,
      ScannerBuffer: ScannerBuffer,
    };
  }
})();
