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

// The turn of a spinner while it spins: one turn a second.
export function useSpin(active: boolean): React.CSSProperties | undefined {
  const frame = useFrame(active);
  return active ? { transform: `rotate(${spinDegrees(frame)}deg)` } : undefined;
}

// A dot that pulses from the moment it is drawn.
export function PulsingDot({ className, style, ...rest }: React.HTMLAttributes<HTMLSpanElement>) {
  const clock = useFrameClock();
  const [start] = React.useState(() => clock.frame());
  const frame = useFrame(true);
  return <span className={cn(className)} style={{ ...style, opacity: pulseOpacity(frame - start) }} {...rest} />;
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
