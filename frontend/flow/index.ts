// The flow model (no React, no DOM): block catalogue, canvas rows,
// block-to-command mapping and the flow compiler.
export * from "./types";
export type * from "../services/engineTypes";
export * from "./catalog";
export { buildCanvasRows, loadCanvas, unreadableConfigText } from "./canvasRows";
export { blockToCommand, type MappedCommand } from "./blockToCommand";
export { compileFlow, generateCommandsFromFlow, findLoopConnections, type CompiledFlow } from "./compiler";
