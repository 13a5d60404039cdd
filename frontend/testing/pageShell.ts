// The fake shell as a script of the page itself, for rendering the built page
// in a plain browser (tools/screenshots.mjs bundles this file and injects it
// before the page's own scripts). The store starts from window.__FAKE_SEED__
// and stamps records with the real time.
import { installFakeShell, type FakeSeed } from "./fakeShell";

const seed = ((window as any).__FAKE_SEED__ ?? {}) as FakeSeed;
(window as any).__fakeShell = installFakeShell(seed, { now: () => new Date().toISOString() });
