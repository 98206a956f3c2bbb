import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { resolvePlatform } from "./platform/index";
import "./styles/app.css";

const rootElement = document.getElementById("root");
if (rootElement === null) {
  throw new Error("index.html lost the #root element");
}

await resolvePlatform();

createRoot(rootElement).render(
  <StrictMode>
    <main className="boot" dir="rtl">
      <p className="boot__brand">Zelqora</p>
      <p className="boot__state" role="status">
        جارٍ تشغيل محطة البيع…
      </p>
    </main>
  </StrictMode>,
);
