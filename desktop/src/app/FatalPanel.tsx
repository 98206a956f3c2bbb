import { message } from "../shared/i18n";
import type { FatalInfo } from "./fatal";

export interface FatalPanelProps {
  readonly info: FatalInfo;
  readonly onRetry: () => void;
}

const DEFINITION = { margin: 0 } as const;

export function FatalPanel({ info, onRetry }: FatalPanelProps) {
  return (
    <section className="fatal" dir="rtl" role="region" aria-label={message("fatal.aria")} data-code={info.code}>
      <p className="fatal__brand">{message("app.name")}</p>
      <h1 className="fatal__title">{message("fatal.title")}</h1>
      <p className="fatal__body">{message("fatal.body")}</p>
      <dl className="fatal__meta">
        <div className="fatal__metaRow">
          <dt>{message("fatal.code")}</dt>
          <dd style={DEFINITION}>{info.code}</dd>
        </div>
        {info.requestId !== null && (
          <div className="fatal__metaRow">
            <dt>{message("fatal.request")}</dt>
            <dd className="fatal__requestId" style={DEFINITION}>
              {info.requestId}
            </dd>
          </div>
        )}
      </dl>
      <button type="button" className="fatal__retry" onClick={onRetry}>
        {message("fatal.retry")}
      </button>
    </section>
  );
}
