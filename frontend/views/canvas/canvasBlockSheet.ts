// The canvas block's style sheet. A canvas shows hundreds of cards, each of
// a dozen elements, and the web view styles all of them at once when a
// project opens: the card's rules are written out here with plain values.
// The page's utility classes reach their sizes and colours through custom
// properties, and the web view substitutes and parses each of those again for
// every element; one card cost several times what it does with these rules.

import { ensureStyleSheet } from "../../theme/styleSheet";

export type ConnectorLookName = "active" | "target" | "true" | "false" | "plain";

export interface ConnectorLook {
  border: string;
  hoverBorder: string;
  inner: string;
  hoverInner: string;
  // A 1 px ring around the connector.
  ring?: string;
}

// A connector's colours by its state, first matching row: the connector that
// started the pending connection; every connector of another block while
// one is pending; the true and false exits; any other.
export const CONNECTOR_LOOKS: Readonly<Record<ConnectorLookName, ConnectorLook>> = {
  active: { border: "#4589ff", hoverBorder: "#4589ff", inner: "#4589ff", hoverInner: "#4589ff", ring: "#4589ff4d" },
  target: { border: "#42be65", hoverBorder: "#24a148", inner: "#42be65", hoverInner: "#42be65" },
  true: { border: "#42be65", hoverBorder: "#24a148", inner: "#42be65", hoverInner: "#42be65" },
  false: { border: "#fa4d56", hoverBorder: "#da1e28", inner: "#fa4d56", hoverInner: "#fa4d56" },
  plain: { border: "#525252", hoverBorder: "#4589ff", inner: "#525252", hoverInner: "#4589ff" },
};

const EASE = "cubic-bezier(0.4, 0, 0.2, 1)";

const LAYOUT = [
  // The card: 176 px with its border, square corners, at its position by a
  // translation; its border colour changes over 300 ms.
  `.canvas-block { position: absolute; left: 0; top: 0; isolation: isolate; box-sizing: border-box; width: 176px;
    border: 1px solid #3d3d3d; background-color: #1e1e1e; cursor: grab; touch-action: none;
    user-select: none; -webkit-user-select: none; transition: border-color 300ms ${EASE}; }`,
  // Dragged: above the others, 10 % brighter, without animation.
  ".canvas-block[data-dragging] { z-index: 10; filter: brightness(1.1); transition: none; }",
  ".canvas-block-bar { height: 2px; width: 100%; }",
  ".canvas-block-body { position: relative; padding: 10px 12px; }",
  ".canvas-block-head { display: flex; align-items: center; gap: 6px; margin-bottom: 8px; }",
  ".canvas-block-square { width: 8px; height: 8px; flex-shrink: 0; }",
  ".canvas-block-type { font-size: 9px; font-weight: 600; text-transform: uppercase; letter-spacing: 0.1em; }",
  ".canvas-block-state { margin-left: auto; display: flex; align-items: center; gap: 4px; }",
  ".canvas-block-title-row { display: flex; align-items: center; gap: 8px; margin-bottom: 4px; }",
  ".canvas-block-icon { width: 14px; height: 14px; flex-shrink: 0; color: #ffffff; }",
  `.canvas-block-title { overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
    font-size: 14px; font-weight: 600; line-height: 1.25; color: #f4f4f4; }`,
  `.canvas-block-description { overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
    font-size: 11px; line-height: 1.375; color: #8d8d8d; }`,
  // A connector: a 12 px square centred on the card's edge at its height,
  // above the card's content, enlarged to 125 % under the pointer.
  `.canvas-connector { position: absolute; z-index: 20; box-sizing: border-box; display: flex; width: 12px; height: 12px;
    align-items: center; justify-content: center; padding: 0; margin: 0; border: 1px solid; background-color: #1e1e1e;
    cursor: crosshair; translate: 0 -50%; transition: scale 150ms ease-in-out; }`,
  ".canvas-connector:hover { scale: 1.25; }",
  '.canvas-connector[data-side="left"] { left: -7px; }',
  '.canvas-connector[data-side="right"] { right: -7px; }',
  // Its height: a half of the body, or a quarter and three quarters for the
  // true and false exits.
  '.canvas-connector[data-connector="left"], .canvas-connector[data-connector="right"] { top: 50%; }',
  '.canvas-connector[data-connector="true"] { top: 25%; }',
  '.canvas-connector[data-connector="false"] { top: 75%; }',
  ".canvas-connector > .canvas-connector-inner { width: 6px; height: 6px; }",
];

function lookRules(): string[] {
  const rules: string[] = [];
  for (const [name, look] of Object.entries(CONNECTOR_LOOKS)) {
    const sel = `.canvas-connector[data-look="${name}"]`;
    rules.push(`${sel} { border-color: ${look.border};${look.ring ? ` box-shadow: 0 0 0 1px ${look.ring};` : ""} }`);
    rules.push(`${sel}:hover { border-color: ${look.hoverBorder}; }`);
    rules.push(`${sel} > .canvas-connector-inner { background-color: ${look.inner}; }`);
    rules.push(`${sel}:hover > .canvas-connector-inner { background-color: ${look.hoverInner}; }`);
  }
  return rules;
}

const SHEET_ID = "quenvart-canvas-block";

export function ensureCanvasBlockSheet(doc: Document = document): void {
  ensureStyleSheet(SHEET_ID, () => [...LAYOUT, ...lookRules()].join("\n"), doc);
}
