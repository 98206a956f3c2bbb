import { useState, type FormEvent } from "react";

import { message, type MessageKey } from "../shared/i18n";
import type { BootState, BootStatus } from "./boot-state";

export interface BootScreenProps {
  readonly state: BootState;
  /** Saves a server address; the form is shown only when it is given. */
  readonly onSave?: (url: string) => void;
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

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const url = urlInput.trim();
    if (url !== "" && onSave !== undefined) onSave(url);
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
        <form className="boot__form" onSubmit={submit}>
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
        </form>
      ) : null}
    </main>
  );
}
