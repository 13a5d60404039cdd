import { blockCatalog, blockIconPath } from "../../flow/catalog";
import { cn } from "../../theme/utils";
import { ensureStyleSheet } from "../../theme/styleSheet";

export interface BlockIconProps {
  blockType: string;
  className?: string;
}

// The masks live in one style sheet, a rule for each kind with an icon file.
// A mask named in an element's own style is an image of that element alone:
// the web view loads, lays out and draws it once for every element (on a
// canvas of 500 blocks, most of the first frame went to them). A rule's
// image is one for all the elements it matches.
const SHEET_ID = "quenvart-block-icons";

function iconRules(): string {
  const rules = [
    ".block-icon{display:inline-block;flex-shrink:0;background-color:currentColor;" +
      "mask-repeat:no-repeat;-webkit-mask-repeat:no-repeat;mask-position:center;-webkit-mask-position:center;" +
      "mask-size:contain;-webkit-mask-size:contain}",
  ];
  for (const kind of Object.keys(blockCatalog)) {
    const path = blockIconPath(kind);
    if (path) rules.push(`.block-icon[data-block-icon="${kind}"]{mask-image:url("${path}");-webkit-mask-image:url("${path}")}`);
  }
  return rules.join("\n");
}

export function ensureBlockIconSheet(doc: Document = document): void {
  ensureStyleSheet(SHEET_ID, iconRules, doc);
}

// A kind's icon, painted in the surrounding text colour through the icon
// file used as a mask. Kinds without an icon file draw nothing.
export function BlockIcon({ blockType, className }: BlockIconProps) {
  if (!blockIconPath(blockType)) return null;
  ensureBlockIconSheet();
  return <span aria-hidden="true" data-block-icon={blockType} className={cn("block-icon", className)} />;
}

export default BlockIcon;
