// Mapping between the editor's canvas lists and the project store's rows.
// Both directions keep list order: the compiler depends on it.

import type {
  BlockConfig,
  BlockRef,
  Canvas,
  CanvasRows,
  FlowBlock,
  FlowConnection,
  ProjectBlock,
  ProjectConnection,
  ProjectRef,
} from "./types";

// A stored configuration text that is not a JSON object cannot be edited or
// run, but it must not be lost either: the block loads with an empty
// configuration object that remembers the original text, so saves write the
// text back unchanged until the configuration dialog replaces the object.
const unreadableConfigs = new WeakMap<object, string>();

export function unreadableConfigText(config: unknown): string | undefined {
  return typeof config === "object" && config !== null ? unreadableConfigs.get(config) : undefined;
}

function parseConfig(row: ProjectBlock): BlockConfig {
  const text = row.config;
  let parsed: unknown;
  let problem: string | undefined;
  if (typeof text !== "string") {
    problem = "it is not a text";
  } else {
    try {
      parsed = JSON.parse(text);
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) problem = "it is not a JSON object";
    } catch (e) {
      problem = `it is not valid JSON (${e instanceof Error ? e.message : String(e)})`;
    }
  }
  if (problem === undefined) return parsed as BlockConfig;
  const placeholder: BlockConfig = {};
  unreadableConfigs.set(placeholder, typeof text === "string" ? text : JSON.stringify(text ?? null));
  console.error(
    `⚠️ Block ${row.block_id}: the stored configuration cannot be read because ${problem}; ` +
      "it is kept unchanged and the block cannot run until it is configured again.",
  );
  return placeholder;
}

function configText(config: BlockConfig): string {
  return unreadableConfigText(config) ?? JSON.stringify(config ?? {});
}

// Rows for save_project_canvas; two empty lists without an active project.
export function buildCanvasRows(
  project: ProjectRef | null | undefined,
  blocks: readonly FlowBlock[],
  connections: readonly FlowConnection[],
  now: Date = new Date(),
): CanvasRows {
  if (!project) return { blocks: [], connections: [] };
  const t = now.toISOString();
  // Row ids are unique across the whole store, and block ids are not: an
  // imported copy keeps the block ids of its original. The project id in the
  // row id keeps the copy's saves from colliding with the original's rows.
  const blockRows: ProjectBlock[] = blocks.map((b) => ({
    id: `${project.id}-${b.id}-db`,
    project_id: project.id,
    block_id: b.id,
    block_type: b.type,
    title: b.title,
    description: b.description,
    position_x: b.position.x,
    position_y: b.position.y,
    config: configText(b.config),
    created_at: t,
    updated_at: t,
  }));
  const connectionRows: ProjectConnection[] = connections.map((c) => ({
    id: c.id,
    project_id: project.id,
    from_block_id: c.fromBlockId,
    from_connector_id: c.fromConnectorId,
    to_block_id: c.toBlockId,
    to_connector_id: c.toConnectorId,
    created_at: t,
  }));
  return { blocks: blockRows, connections: connectionRows };
}

// The editor's lists from a project's stored rows (its details, or any
// canvas in row form), in the order received; null when there are none (the
// editor then keeps or clears its lists).
export function loadCanvas(
  details: CanvasRows | null | undefined,
  refFor?: (blockId: string) => BlockRef,
): Canvas | null {
  if (!details) return null;
  const blockRows = Array.isArray(details.blocks) ? details.blocks : [];
  const connectionRows = Array.isArray(details.connections) ? details.connections : [];
  const blocks: FlowBlock[] = blockRows.map((row) => ({
    id: row.block_id,
    type: row.block_type,
    title: row.title,
    description: row.description,
    position: { x: row.position_x, y: row.position_y },
    config: parseConfig(row),
    ref: refFor ? refFor(row.block_id) : { current: null },
  }));
  const ids = new Set(blocks.map((b) => b.id));
  const connections: FlowConnection[] = connectionRows.map((row) => {
    for (const end of [row.from_block_id, row.to_block_id]) {
      if (!ids.has(end)) console.warn(`⚠️ Connection ${row.id} refers to block ${end}, which is not on the canvas`);
    }
    return {
      id: row.id,
      fromBlockId: row.from_block_id,
      fromConnectorId: row.from_connector_id,
      toBlockId: row.to_block_id,
      toConnectorId: row.to_connector_id,
    };
  });
  return { blocks, connections };
}
