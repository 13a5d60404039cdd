import { describe, expect, it } from "vitest";
import { createFrameClock, FADE_FRAMES, fadeShare, FRAME_MS, pulseOpacity, spinDegrees } from "./frameClock";

function fakeTimers(start = 0) {
  let now = start;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  return {
    timers,
    api: {
      now: () => now,
      setTimeout: (fn: () => void, ms: number) => {
        timers.set(next, { at: now + ms, fn });
        return next++;
      },
      clearTimeout: (h: unknown) => void timers.delete(h as number),
    },
    // Moves time on, firing due timers in order (each `late` ms after its time).
    run(until: number, late = 0) {
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at + late <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at + late;
        due[1].fn();
      }
      now = until;
    },
  };
}

// The clock's own behaviour, on frames of 100 ms.
describe("the frame clock", () => {
  it("ticks on whole frames, with one timer for all its listeners, and stops when nobody listens", () => {
    const t = fakeTimers(1_234);
    const clock = createFrameClock(t.api, 100);
    const a: number[] = [];
    const b: number[] = [];
    const stopA = clock.subscribe((f) => a.push(f));
    const stopB = clock.subscribe((f) => b.push(f));
    expect(t.timers.size).toBe(1);
    expect([...t.timers.values()][0].at).toBe(1_300);
    t.run(1_550, 3);
    expect(a).toEqual([13, 14, 15]);
    // Until the next tick, the frame is the last one ticked, whatever the time.
    t.run(1_620, 30);
    expect(clock.frame()).toBe(15);
    expect(b).toEqual([13, 14, 15]);
    stopA();
    t.run(1_650);
    expect(a).toEqual([13, 14, 15]);
    expect(b).toEqual([13, 14, 15, 16]);
    stopB();
    expect(t.timers.size).toBe(0);
  });

  it("calls a one-time listener once; a late timer still names its own frame and never repeats one", () => {
    const t = fakeTimers(0);
    const clock = createFrameClock(t.api, 100);
    const once: number[] = [];
    const every: number[] = [];
    clock.next((f) => once.push(f));
    clock.subscribe((f) => every.push(f));
    t.run(400, 30);
    expect(once).toEqual([1]);
    expect(every).toEqual([1, 2, 3]);
    const third: number[] = [];
    clock.next((f) => third.push(f), 3);
    // Later than half a frame: the frames still count up one by one.
    t.run(900, 60);
    expect(every.slice(3)).toEqual([5, 6, 7, 8, 9]);
    expect(third).toEqual([7]);
    expect(clock.frame()).toBe(9);
  });

  it("does not call a listener removed by another one in the same frame", () => {
    const t = fakeTimers(0);
    const clock = createFrameClock(t.api, 100);
    const calls: string[] = [];
    let stopB = () => {};
    clock.subscribe(() => {
      calls.push("a");
      stopB();
    });
    stopB = clock.subscribe(() => calls.push("b"));
    t.run(100);
    expect(calls).toEqual(["a"]);
  });
});

describe("the theme's animations on the frames", () => {
  // The frame on which a time from the start falls.
  const at = (ms: number) => ms / FRAME_MS;

  it.each([
    [0, 0],
    [150, 54],
    [450, 162],
    [1000, 0],
    [1050, 18],
    [3000, 0],
  ])("spin at %i ms: %i degrees, one turn a second", (ms, degrees) => {
    expect(spinDegrees(at(ms))).toBeCloseTo(degrees, 9);
  });

  it("pulses down to half opacity at the half of two seconds and back, eased", () => {
    expect(pulseOpacity(0)).toBe(1);
    expect(pulseOpacity(at(1000))).toBeCloseTo(0.5);
    expect(pulseOpacity(at(2000))).toBe(1);
    expect(pulseOpacity(at(500))).toBeCloseTo(0.75, 1);
    expect(pulseOpacity(at(2500))).toBeCloseTo(pulseOpacity(at(500)));
    // Eased: slow at the ends of each half.
    expect(1 - pulseOpacity(1)).toBeLessThanOrEqual(0.05);
    const frames = Math.ceil(at(2000));
    // In twentieths: the first frame of a pulse does not change it.
    expect([0, 1].map(pulseOpacity)).toEqual([1, 1]);
    for (let f = 0; f < frames; f++) expect(Math.round(pulseOpacity(f) * 20)).toBeCloseTo(pulseOpacity(f) * 20, 9);
  });

  it("fades over 300 ms in FADE_FRAMES steps, the first on the frame of the change", () => {
    expect(FADE_FRAMES * FRAME_MS).toBe(300);
    const shares = Array.from({ length: FADE_FRAMES + 2 }, (_, f) => fadeShare(f));
    expect(shares.slice(0, FADE_FRAMES)).toEqual(Array.from({ length: FADE_FRAMES }, (_, f) => (f + 1) / FADE_FRAMES));
    expect(shares.slice(FADE_FRAMES - 1)).toEqual([1, 1, 1]);
  });
});
