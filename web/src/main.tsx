// The entry: message tables first, then the remembered language, then the root.
import "./shell/i18n";
import React from "react";
import ReactDOM from "react-dom/client";
import "./styles.css";
import { App } from "./shell/App";
import { useLanguageStore } from "./stores/language";

// A language chosen in an earlier run applies again; its table is fetched in the background.
void useLanguageStore
  .getState()
  .initializeLocale()
  .catch(() => undefined);

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
