// The editor's records of a canvas, and the store's rows they are saved as.
import type { ProjectBlock, ProjectConnection, ProjectWithDetails } from "../services/projectApi";

export type BlockCategory = "input" | "process" | "output";

export type ConnectorId = "left" | "right" | "true" | "false";

export type BlockConfig = Record<string, unknown>;

// The editor's handle to a block's drawn element (a React ref object).
export interface BlockRef {
  current: HTMLElement | null;
}

export interface Position {
  x: number;
  y: number;
}

export interface FlowBlock {
  id: string;
  // The category. Kept as loaded: a stored row may carry any text here.
  type: BlockCategory | string;
  title: string;
  description: string;
  position: Position;
  config: BlockConfig;
  ref?: BlockRef;
}

export interface FlowConnection {
  id: string;
  fromBlockId: string;
  fromConnectorId: string;
  toBlockId: string;
  toConnectorId: string;
}

// Stored rows (snake_case, as the project store reads and returns them): the
// project service's own record types.
export type { ProjectBlock, ProjectConnection, ProjectWithDetails };

// What the canvas rows need of a project: its id.
export interface ProjectRef {
  id: string;
}

// A canvas in stored-row form; a project's details carry one.
export interface CanvasRows {
  blocks: ProjectBlock[];
  connections: ProjectConnection[];
}

export interface Canvas {
  blocks: FlowBlock[];
  connections: FlowConnection[];
}
