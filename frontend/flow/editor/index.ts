// The canvas editor's logic, free of React and the DOM.
export * from "./canvas";
export * from "./viewport";
export * from "./geometry";
export * from "./connecting";
export * from "./loops";
export * from "./configured";
export * from "./autosave";
export * from "./frames";
export * from "./glow";
export * from "./lineGlow";
export * from "./store";
export * from "./keepNewer";
export * from "./session";
