import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { applyDocumentLocale, pickLocale } from "./app/document";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { createQueryClient } from "./app/query-client";
import { resolvePlatform } from "./platform/index";
import { watchConnection } from "./shared/connection";
import { createLogger } from "./shared/log";
import "./styles/app.css";

const rootElement = document.getElementById("root");
if (rootElement === null) {
  throw new Error("index.html lost the #root element");
}

applyDocumentLocale(pickLocale(navigator.language));

// Every request's outcome feeds the connection badge and the sale outbox.
const platform = watchConnection(await resolvePlatform());

const logger = createLogger((record) => platform.log.write(record), { level: "info", sink: "ui", requestId: null });
const queryClient = createQueryClient();

createRoot(rootElement).render(
  <StrictMode>
    <ErrorBoundary onFatal={(info) => logger.error("render failed", { code: info.code, request_id: info.requestId })}>
      <QueryClientProvider client={queryClient}>
        <App platform={platform} />
      </QueryClientProvider>
    </ErrorBoundary>
  </StrictMode>,
);
