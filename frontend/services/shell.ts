// The front end's own bindings to the window shell: command calls, events and
// the folder picker. The shell injects nothing; it answers messages posted to
// the script message handler "ipc" with {"ok":true,"value":…} or
// {"ok":false,"error":"…"}. A rejection carries the bare message string.

type Reply = { ok: true; value: unknown } | { ok: false; error: string };

interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

function ipcHandler(): IpcHandler | undefined {
  const w = window as unknown as { webkit?: { messageHandlers?: { ipc?: IpcHandler } } };
  return w.webkit?.messageHandlers?.ipc;
}

export function isShellAvailable(): boolean {
  return ipcHandler() !== undefined;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = ipcHandler();
  if (!handler) throw "The application shell is not available";
  let raw: unknown;
  try {
    raw = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw typeof e === "string" ? e : String((e as Error)?.message ?? e);
  }
  let reply: Reply;
  try {
    reply = (typeof raw === "string" ? JSON.parse(raw) : raw) as Reply;
  } catch {
    throw "Malformed reply from the application shell";
  }
  if (reply && reply.ok === true) return reply.value as T;
  throw reply && typeof reply.error === "string" ? reply.error : "Unknown error";
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

type Callback = (data: unknown) => void;

// Callbacks the shell calls by id: window.__quenvartCallback(callbackId, {event, id, payload}).
const callbacks: Map<number, Callback> = new Map();
let nextCallbackId = 1;

function registerCallback(cb: Callback): number {
  const w = window as unknown as { __quenvartCallback?: (id: number, data: unknown) => void };
  if (!w.__quenvartCallback) {
    w.__quenvartCallback = (id: number, data: unknown) => {
      const f = callbacks.get(id);
      if (f) f(data);
    };
  }
  const id = nextCallbackId++;
  callbacks.set(id, cb);
  return id;
}

export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const callbackId = registerCallback((data) => handler(data as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    });
  } catch (e) {
    callbacks.delete(callbackId);
    throw e;
  }
  return () => {
    callbacks.delete(callbackId);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

export interface OpenDialogOptions {
  directory: true;
  multiple: false;
  title?: string;
}

// The folder picker: the chosen folder's path, or null when cancelled.
export async function openFolderDialog(title: string): Promise<string | null> {
  const options: OpenDialogOptions = { directory: true, multiple: false, title };
  return invoke<string | null>("plugin:dialog|open", { options });
}

// Work the page finishes before its window closes. The shell, asked to close
// the window, calls window.__quenvartBeforeClose() and closes the window once
// the promise it returns has settled (or after a time limit of its own).
type CloseJob = () => Promise<unknown>;
const closeJobs: Set<CloseJob> = new Set();

export function onBeforeClose(job: CloseJob): UnlistenFn {
  const w = window as unknown as { __quenvartBeforeClose?: () => Promise<void> };
  if (!w.__quenvartBeforeClose) {
    w.__quenvartBeforeClose = async () => {
      await Promise.allSettled([...closeJobs].map((j) => Promise.resolve().then(j)));
    };
  }
  closeJobs.add(job);
  return () => {
    closeJobs.delete(job);
  };
}
