import React from "react";
import ReactDOM from "react-dom/client";
import { flushSync } from "react-dom";
import "./theme/index.css";
import App from "./App";

// The first screen is rendered while this module runs, not on a later task:
// the start-up gate's checking screen is in the document when the module ends.
const root = ReactDOM.createRoot(document.getElementById("root") as HTMLElement);
flushSync(() => {
  root.render(
    <React.StrictMode>
      <App />
    </React.StrictMode>,
  );
});
