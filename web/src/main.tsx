import React from "react";
import ReactDOM from "react-dom/client";
import "./styles.css";
import { App } from "./shell/App";

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
