import { describe, expect, it, vi } from "vitest";
import {
  CHECK_FAILED,
  DOWNLOAD_FAILED,
  DRIVER_CHECK_FAILED,
  SetupWizard,
  driverAction,
  type WizardClock,
  type WizardServices,
  type WizardState,
} from "./wizard";
import type { ChromeDriverInstallationInfo, ChromeInfo } from "../../services/chromeService";

// A clock that moves only when told to, with a scripted random source.
function manualClock(randoms: number[] = [0.5]) {
  let now = 0;
  let nextId = 1;
  const timers = new Map<number, { at: number; every?: number; fn: () => void }>();
  let r = 0;
  const clock: WizardClock & { advance(ms: number): void; intervals(): number } = {
    setInterval: (fn, ms) => (timers.set(nextId, { at: now + ms, every: ms, fn }), nextId++),
    clearInterval: (h) => void timers.delete(h as number),
    setTimeout: (fn, ms) => (timers.set(nextId, { at: now + ms, fn }), nextId++),
    clearTimeout: (h) => void timers.delete(h as number),
    random: () => randoms[r++ % randoms.length],
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
    },
    intervals: () => [...timers.values()].filter((t) => t.every).length,
  };
  return clock;
}

const chrome = (is_installed: boolean, version = "120.0.6099.109"): ChromeInfo => ({ is_installed, version: is_installed ? version : "", path: "" });
const driver = (is_installed: boolean, needs_update: boolean): ChromeDriverInstallationInfo => ({
  is_installed,
  needs_update,
  chromedriver_version: null,
  chrome_version: null,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function setup(services: Partial<WizardServices>, randoms?: number[]) {
  const clock = manualClock(randoms);
  const complete = vi.fn();
  const full: WizardServices = {
    detectChromeInstallation: () => Promise.resolve(chrome(true)),
    getChromeDriverInstallationInfo: () => Promise.resolve(driver(false, true)),
    downloadChromeDriverForChrome: () => Promise.resolve(true),
    ...services,
  };
  const wizard = new SetupWizard(full, complete, clock, { log: () => {}, error: () => {} });
  return { wizard, clock, complete, state: () => wizard.getState() };
}

describe("the check", () => {
  type Answer<T> = T | { fail: string };
  const answer = <T,>(a: Answer<T>) => () =>
    a && typeof a === "object" && "fail" in a ? Promise.reject((a as { fail: string }).fail) : Promise.resolve(a as T);
  const cases: Array<[string, Answer<ChromeInfo>, Answer<ChromeDriverInstallationInfo>, Partial<WizardState>]> = [
    ["Chrome missing", chrome(false), driver(false, true), { step: "chrome-missing", error: null }],
    ["detection failing", { fail: "boom" }, driver(false, true), { step: "chrome-missing", error: CHECK_FAILED, chromeInfo: null }],
    ["no driver", chrome(true), driver(false, true), { step: "chromedriver-setup", error: null }],
    ["an out-of-date driver", chrome(true), driver(true, true), { step: "chromedriver-setup", error: null }],
    ["driver check failing", chrome(true), { fail: "Failed to resolve the driver folder" }, { step: "chromedriver-setup", error: DRIVER_CHECK_FAILED, driverInfo: null }],
    ["everything in order", chrome(true), driver(true, false), { step: "complete", error: null }],
  ];
  it.each(cases)("%s → %o", async (_n, chromeAnswer, driverAnswer, expected) => {
    const { wizard, state, complete } = setup({
      detectChromeInstallation: answer(chromeAnswer),
      getChromeDriverInstallationInfo: answer(driverAnswer),
    });
    await wizard.check();
    expect(state()).toMatchObject(expected);
    expect(complete).not.toHaveBeenCalled(); // "complete" waits for the button
  });

  it("a new check clears the last error, and only the latest check's answer counts", async () => {
    const first = deferred<ChromeInfo>();
    const answers = [() => first.promise, () => Promise.resolve(chrome(false))];
    const { wizard, state } = setup({ detectChromeInstallation: () => answers.shift()!() });
    const a = wizard.check();
    expect(state().step).toBe("checking");
    await wizard.check();
    expect(state().step).toBe("chrome-missing");
    first.resolve(chrome(true));
    await a;
    expect(state().step).toBe("chrome-missing");
  });

  it.each([
    [driver(true, true), "ChromeDriver needs to be updated to match your Chrome version.", "Update ChromeDriver"],
    [driver(false, true), "ChromeDriver needs to be downloaded to match your Chrome version.", "Download ChromeDriver"],
    [null, "ChromeDriver needs to be downloaded to match your Chrome version.", "Download ChromeDriver"],
  ])("driver %o offers %s", (driverInfo, notice, button) => {
    expect(driverAction({ ...setup({}).state(), driverInfo })).toEqual({ notice, button });
  });
});

describe("the download", () => {
  it("creeps to 90 while the back end works, then completes and reports 1000 ms later", async () => {
    const d = deferred<boolean>();
    const { wizard, clock, state, complete } = setup({ downloadChromeDriverForChrome: () => d.promise }, [0.999]);
    await wizard.check();
    const done = wizard.download();
    expect(state()).toMatchObject({ step: "downloading", downloading: true, progress: 0 });
    const seen: number[] = [];
    for (let i = 0; i < 20; i++) {
      clock.advance(200);
      seen.push(state().progress);
    }
    expect(Math.max(...seen)).toBe(90);
    expect(seen.every((p, i) => i === 0 || p >= seen[i - 1])).toBe(true);
    expect(clock.intervals()).toBe(0); // the ticking stopped at 90
    d.resolve(true);
    await done;
    expect(state()).toMatchObject({ step: "complete", progress: 100, downloading: false, error: null });
    clock.advance(999);
    expect(complete).not.toHaveBeenCalled();
    clock.advance(1);
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["fails", () => Promise.reject("No compatible ChromeDriver version found for Chrome 1 (tried multiple matching strategies)")],
    ["answers false", () => Promise.resolve(false)],
    ["answers something else", () => Promise.resolve("true" as unknown as boolean)],
  ])("a download that %s returns to the driver step with the error, and a retry starts from 0 with one ticking", async (_n, failing) => {
    const attempts = [failing, () => new Promise<boolean>(() => {})];
    const { wizard, clock, state, complete } = setup({ downloadChromeDriverForChrome: () => attempts.shift()!() }, [0.4]);
    await wizard.check();
    const first = wizard.download();
    clock.advance(400);
    await first;
    expect(state()).toMatchObject({ step: "chromedriver-setup", error: DOWNLOAD_FAILED, downloading: false });
    expect(clock.intervals()).toBe(0);
    clock.advance(5000);
    expect(complete).not.toHaveBeenCalled();
    void wizard.download();
    expect(state()).toMatchObject({ step: "downloading", progress: 0, error: null });
    expect(clock.intervals()).toBe(1);
    clock.advance(200);
    expect(state().progress).toBeCloseTo(6);
  });

  it("runs one download at a time", async () => {
    const download = vi.fn(() => new Promise<boolean>(() => {}));
    const { wizard } = setup({ downloadChromeDriverForChrome: download });
    void wizard.download();
    void wizard.download();
    expect(download).toHaveBeenCalledTimes(1);
  });

  it("disposing stops the ticking and the pending report", async () => {
    const { wizard, clock, complete } = setup({});
    await wizard.download();
    wizard.dispose();
    clock.advance(2000);
    expect(complete).not.toHaveBeenCalled();
    expect(clock.intervals()).toBe(0);
  });
});
