// What runs move on the screen, drawn on the frames of the page's one clock
// (flow/run/frameClock): spinners, the pulsing dot, fades.
import * as React from "react";
import { fadeShare, frameClock, pulseOpacity, spinDegrees, type FrameClock } from "../../flow/run/frameClock";
import { cn } from "../../theme/utils";

export const FrameClockContext = React.createContext<FrameClock>(frameClock);

export const useFrameClock = (): FrameClock => React.useContext(FrameClockContext);

// The current frame; the caller is drawn again on every frame while active.
// Read as an external store, so that its redraws land in the same commit as
// the run view's (whose changes the same frame brings) rather than in a
// later one, which would be a frame of its own in the web view.
export function useFrame(active: boolean): number {
  const clock = useFrameClock();
  const subscribe = React.useCallback((redraw: () => void) => (active ? clock.subscribe(redraw) : () => {}), [clock, active]);
  return React.useSyncExternalStore(subscribe, clock.frame);
}

// What turns (an icon, a ring) while `spinning`: one turn a second. The
// turn is set on this box, never on an SVG element (whose transform the
// web view lays the page out again for), and the box keeps a transform when
// still, so that starting and stopping does not lay the page out either.
export function Spinning({ spinning, className, children }: { spinning: boolean; className?: string; children: React.ReactNode }) {
  const frame = useFrame(spinning);
  return (
    <span className={cn("inline-flex shrink-0", className)} style={{ transform: `rotate(${spinning ? spinDegrees(frame) : 0}deg)` }}>
      {children}
    </span>
  );
}

// A dot of one colour that pulses from the moment it is drawn. The pulse
// is drawn through the colour's alpha, which looks the same as the dot's
// opacity but only repaints the dot (an opacity below one gives the dot a
// layer of its own, and the first such change lays the page out).
export function PulsingDot({ color, className, ...rest }: { color: string } & React.HTMLAttributes<HTMLSpanElement>) {
  const clock = useFrameClock();
  const [start] = React.useState(() => clock.frame());
  const frame = useFrame(true);
  return <span className={cn(className)} style={{ backgroundColor: withAlpha(color, pulseOpacity(frame - start)) }} {...rest} />;
}

// "#rrggbb" at the given alpha.
function withAlpha(hex: string, alpha: number): string {
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return `rgba(${n(1)}, ${n(3)}, ${n(5)}, ${+alpha.toFixed(3)})`;
}

interface Fade<T> {
  from: T;
  to: T;
  start: number;
}

// A value that follows its target in the steps of a 300 ms change (at once
// while `instant`); targets are compared by identity.
export function useFade<T>(target: T, mix: (from: T, to: T, share: number) => T, instant = false): T {
  const clock = useFrameClock();
  const [fade, setFade] = React.useState<Fade<T> | null>(null);
  const [seen, setSeen] = React.useState(target);
  const frame = clock.frame();
  const at = (f: Fade<T>) => mix(f.from, f.to, fadeShare(frame - f.start));
  if (seen !== target) {
    // A change while fading starts from what is drawn now.
    setSeen(target);
    setFade(instant ? null : { from: fade ? at(fade) : seen, to: target, start: frame });
  }
  const moving = fade !== null && !instant && fadeShare(frame - fade.start) < 1;
  useFrame(moving);
  return fade && moving ? at(fade) : target;
}
