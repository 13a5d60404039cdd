// Runs of the editor: per-project run state, progress events and the run road.
export * from "./state";
export * from "./results";
export * from "./controller";
export * from "./ports";
export * from "./frameClock";
