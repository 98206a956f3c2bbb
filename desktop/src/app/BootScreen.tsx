import { useState, type FormEvent } from "react";

import { message, type MessageKey } from "../shared/i18n";
import { ADDRESS_NOT_SAVED_TEXT, addressRefusalText } from "../shared/serverAddress";
import type { BootState, BootStatus } from "./boot-state";

export interface BootScreenProps {
  readonly state: BootState;
  /**
   * Saves a server address the rules take; the form is shown only when it
   * is given. An answer of false (not saved) is told under the form.
   */
  readonly onSave?: (url: string) => Promise<boolean> | void;
  /** The user asked to change a usable address. */
  readonly forceConfigure?: boolean;
}

const STATE_LINE: Readonly<Record<Exclude<BootStatus, "checking">, MessageKey>> = {
  ok: "boot.ready",
  missing: "boot.unconfigured",
  invalid: "boot.invalid",
  insecure: "boot.insecure",
};

/** The server-address screen. It takes the page's direction, not one of its own. */
export function BootScreen({ state, onSave, forceConfigure = false }: BootScreenProps) {
  const [urlInput, setUrlInput] = useState("");
  // Why the last address typed was not saved.
  const [refusal, setRefusal] = useState<string | null>(null);

  if (state.status === "checking") {
    return (
      <main className="boot">
        <p className="boot__brand">{message("app.name")}</p>
        <p className="boot__checking" role="status">
          {message("boot.checking")}
        </p>
      </main>
    );
  }

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const url = urlInput.trim();
    if (url === "" || onSave === undefined) return;
    // An address the rules refuse is not sent to be saved: the reason is told at once.
    const refused = addressRefusalText(url);
    setRefusal(refused);
    if (refused !== null) return;
    if ((await onSave(url)) === false) setRefusal(ADDRESS_NOT_SAVED_TEXT);
  };

  const blocked = state.status !== "ok";
  return (
    <main className={blocked ? "boot boot--blocked" : "boot"}>
      <p className="boot__brand">{message("app.name")}</p>
      <p className="boot__state">{message(STATE_LINE[state.status])}</p>
      {state.status === "ok" && !forceConfigure ? (
        <>
          <p className="boot__addressLabel">{message("boot.address")}</p>
          <code className="boot__address">{state.apiBaseUrl}</code>
        </>
      ) : onSave !== undefined ? (
        <form className="boot__form" onSubmit={(event) => void submit(event)}>
          <label className="boot__addressLabel" htmlFor="server-url-input">
            {message("boot.configureTitle")}
          </label>
          <input
            id="server-url-input"
            className="boot__input"
            type="text"
            placeholder={message("boot.serverUrlPlaceholder")}
            value={urlInput}
            onChange={(event) => setUrlInput(event.target.value)}
          />
          <button type="submit" className="boot__button">
            {message("boot.saveAndConnect")}
          </button>
          {refusal !== null && (
            <p className="boot__refusal" role="alert" dir="rtl" style={{ margin: 0, color: "var(--zq-danger)", fontWeight: 600 }}>
              {refusal}
            </p>
          )}
        </form>
      ) : null}
    </main>
  );
}
