// The glow around a canvas block: box shadows by run state and loop
// membership, and the shadows part of the way from one glow to another.

export interface Shadow {
  blur: number;
  spread: number;
  // Colour channels 0 to 255, alpha 0 to 1.
  r: number;
  g: number;
  b: number;
  a: number;
}

function hexShadow(blur: number, spread: number, hex: string): Shadow {
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return { blur, spread, r: n(1), g: n(3), b: n(5), a: hex.length > 7 ? n(7) / 255 : 1 };
}

const GLOWS: Readonly<Record<string, readonly Shadow[]>> = {
  // A 2 px ring and a soft glow spread 2 px.
  running: [hexShadow(0, 2, "#42be65"), hexShadow(12, 2, "#42be6540")],
  success: [hexShadow(0, 2, "#42be65")],
  error: [hexShadow(0, 2, "#fa4d56"), hexShadow(10, 2, "#fa4d5630")],
};
const LOOP_IDLE: readonly Shadow[] = [hexShadow(0, 1, "#f1c21b40")];
const NONE: readonly Shadow[] = [];

// The block's shadows for its run state; an idle block of a loop has a faint
// amber ring. The same state gives the same list.
export function blockGlow(runStatus: string, isLoopBlock: boolean): readonly Shadow[] {
  return GLOWS[runStatus] ?? (runStatus === "idle" && isLoopBlock ? LOOP_IDLE : NONE);
}

const hex2 = (v: number) =>
  Math.round(Math.min(255, Math.max(0, v)))
    .toString(16)
    .padStart(2, "0");

// As CSS writes it: "none", or "0 0 12px 2px #42be6540, …".
export function shadowText(shadows: readonly Shadow[]): string {
  if (shadows.length === 0) return "none";
  return shadows
    .map((s) => {
      const alpha = s.a >= 1 ? "" : hex2(s.a * 255);
      return `0 0 ${s.blur === 0 ? "0" : `${+s.blur.toFixed(2)}px`} ${+s.spread.toFixed(2)}px #${hex2(s.r)}${hex2(s.g)}${hex2(s.b)}${alpha}`;
    })
    .join(", ");
}

// A shadow's colour is mixed as the web view mixes colours (premultiplied by
// alpha); a glow that appears or goes fades in its own colour. The shadows
// keep one size while they fade (the target's, or the one going's): a
// shadow that grows or shrinks has the page laid out again for each step,
// one that only changes colour is just repainted.
function mix(from: Shadow, to: Shadow, t: number): Shadow {
  const lerp = (x: number, y: number) => x + (y - x) * t;
  const a = lerp(from.a, to.a);
  const channel = (x: number, y: number) => (a === 0 ? y : lerp(x * from.a, y * to.a) / a);
  return { blur: to.blur, spread: to.spread, r: channel(from.r, to.r), g: channel(from.g, to.g), b: channel(from.b, to.b), a };
}

const clear = (s: Shadow): Shadow => ({ ...s, a: 0 });

// The shadows at share t (0 to 1) of the way from one glow to another.
export function mixGlows(from: readonly Shadow[], to: readonly Shadow[], t: number): readonly Shadow[] {
  if (t >= 1) return to;
  if (t <= 0) return from;
  const out: Shadow[] = [];
  for (let i = 0; i < Math.max(from.length, to.length); i++) {
    const f = from[i] ?? clear(to[i]);
    const g = to[i] ?? clear(from[i]);
    out.push(mix(f, g, t));
  }
  return out;
}
