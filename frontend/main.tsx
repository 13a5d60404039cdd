import React from "react";
import ReactDOM from "react-dom/client";
import "./theme/index.css";
import App from "./App";

// The page arrives with the first screen (the start-up gate's checking screen)
// already in its markup, painted before this module is even fetched; the app
// takes that markup over as it stands, so nothing on the screen is replaced.
ReactDOM.hydrateRoot(
  document.getElementById("root") as HTMLElement,
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
