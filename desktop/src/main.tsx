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
import { databaseConnection } from "./store/db";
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

// The engine may close the page's database connection under it (WebKit's
// network process ended); the next use opens it again.
databaseConnection.subscribe((event) => {
  if (event === "lost") logger.warn("the connection to the page's database was lost: it is opened again at its next use");
  else logger.info("the page's database is open again");
});

createRoot(rootElement).render(
  <StrictMode>
    <ErrorBoundary onFatal={(info) => logger.error("render failed", { code: info.code, request_id: info.requestId })}>
      <QueryClientProvider client={queryClient}>
        <App platform={platform} />
      </QueryClientProvider>
    </ErrorBoundary>
  </StrictMode>,
);
