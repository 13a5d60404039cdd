import type { CSSProperties } from "react";
import { blockIconPath } from "../../flow/catalog";

export interface BlockIconProps {
  blockType: string;
  className?: string;
}

// A block kind's icon, painted in the surrounding text colour through the
// icon file used as a mask. Kinds without an icon file draw nothing.
export function BlockIcon({ blockType, className }: BlockIconProps) {
  const path = blockIconPath(blockType);
  if (!path) return null;
  const mask = `url("${path}")`;
  const style: CSSProperties = {
    display: "inline-block",
    flexShrink: 0,
    backgroundColor: "currentColor",
    maskImage: mask,
    WebkitMaskImage: mask,
    maskRepeat: "no-repeat",
    WebkitMaskRepeat: "no-repeat",
    maskPosition: "center",
    WebkitMaskPosition: "center",
    maskSize: "contain",
    WebkitMaskSize: "contain",
  };
  return <span aria-hidden="true" data-block-icon={blockType} className={className} style={style} />;
}

export default BlockIcon;
