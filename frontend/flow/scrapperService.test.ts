import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScrapperService } from "../services/scrapperService";
import type { ExecutionProgressEvent } from "./engineTypes";

type Sent = { cmd: string; args: Record<string, unknown> };

// A stand-in for the window shell's "ipc" message handler.
let sent: Sent[];
let answer: (msg: Sent) => { ok: true; value: unknown } | { ok: false; error: string };

function deliver(callbackId: number, payload: unknown) {
  const w = window as unknown as { __quenvartCallback: (id: number, data: unknown) => void };
  w.__quenvartCallback(callbackId, { event: "scrapper-progress", id: 7, payload });
}

beforeEach(() => {
  sent = [];
  answer = () => ({ ok: true, value: null });
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (text: string) => {
          const msg = JSON.parse(text) as Sent;
          sent.push(msg);
          return JSON.stringify(answer(msg));
        },
      },
    },
  };
});
afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
  vi.restoreAllMocks();
});

function progress(session_id: string, status: string): ExecutionProgressEvent {
  return {
    session_id,
    block_id: "click-1",
    command_name: "click",
    status,
    progress: 50,
    executed_commands: 1,
    total_commands: 2,
    message: `Running click`,
    loop_start_block_id: null,
    loop_index: null,
    loop_total: null,
    loop_value: null,
  };
}

describe("ScrapperService", () => {
  it("is one instance per page", () => {
    expect(ScrapperService.getInstance()).toBe(ScrapperService.getInstance());
  });

  it("sends the request with snake_case records under camelCase arguments, leaving out undefined keys", async () => {
    answer = (m) => ({
      ok: true,
      value: { success: true, message: "ok", data: null, session_id: (m.args.request as { session_id: string }).session_id },
    });
    const service = ScrapperService.getInstance();
    const commands = [{ command_name: "navigate", parameters: { url: "http://x", __block_id: "navigate-1" } }];
    const response = await service.executeCommands(
      commands,
      { headless: true, window_size: [1920, 1080], timeout: 1800, proxy: { proxy_type: "http", host: "h", port: undefined } },
      "s-1",
    );
    expect(response).toStrictEqual({ success: true, message: "ok", data: null, session_id: "s-1" });
    expect(sent).toStrictEqual([
      {
        cmd: "execute_scrapper_commands",
        args: {
          request: {
            commands,
            session_id: "s-1",
            browser_config: { headless: true, window_size: [1920, 1080], timeout: 1800, proxy: { proxy_type: "http", host: "h" } },
          },
        },
      },
    ]);
  });

  it("keeps overlapping runs apart by session id", async () => {
    const pending: ((v: unknown) => void)[] = [];
    (window as unknown as { webkit: { messageHandlers: { ipc: { postMessage: unknown } } } }).webkit.messageHandlers.ipc.postMessage = (text: string) => {
      const msg = JSON.parse(text) as Sent;
      const sid = (msg.args.request as { session_id: string }).session_id;
      return new Promise((resolve) => pending.push(() => resolve(JSON.stringify({ ok: true, value: { success: true, message: sid, data: null, session_id: sid } }))));
    };
    const service = ScrapperService.getInstance();
    const a = service.executeCommands([], { headless: true }, "a");
    const b = service.executeCommands([], { headless: true }, "b");
    pending[1](null);
    pending[0](null);
    expect((await a).session_id).toBe("a");
    expect((await b).session_id).toBe("b");
  });

  it.each([
    ["getAvailableCommands", "get_available_commands", {}, "Failed to get available commands:", (s: ScrapperService) => s.getAvailableCommands()],
    ["executeCommands", "execute_scrapper_commands", null, "Failed to execute scrapper commands:", (s: ScrapperService) => s.executeCommands([], { headless: false }, "x")],
    ["cancelExecution", "cancel_scrapper_execution", { sessionId: "gone" }, "Failed to cancel execution:", (s: ScrapperService) => s.cancelExecution("gone")],
    ["closeSession", "close_scrapper_session", { sessionId: "gone" }, "Failed to close session:", (s: ScrapperService) => s.closeSession("gone")],
  ])("%s logs and rethrows the back end's message unchanged", async (_name, cmd, args, line, call) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    answer = () => ({ ok: false, error: "Session not found: gone" });
    await expect(call(ScrapperService.getInstance())).rejects.toBe("Session not found: gone");
    expect(error).toHaveBeenCalledWith(line, "Session not found: gone");
    expect(sent[0].cmd).toBe(cmd);
    if (args) expect(sent[0].args).toStrictEqual(args);
  });

  it("cancel and close resolve to nothing; the catalogue passes through", async () => {
    const service = ScrapperService.getInstance();
    await expect(service.cancelExecution("s")).resolves.toBeUndefined();
    await expect(service.closeSession("s")).resolves.toBeUndefined();
    answer = () => ({ ok: true, value: { sleep: { name: "sleep", description: "d", parameters: [], command_type: "Wait" } } });
    await expect(service.getAvailableCommands()).resolves.toStrictEqual({ sleep: { name: "sleep", description: "d", parameters: [], command_type: "Wait" } });
  });

  it("subscribes to scrapper-progress, hands over payloads of every run, and unsubscribes", async () => {
    answer = (m) => ({ ok: true, value: m.cmd === "plugin:event|listen" ? 42 : null });
    const seen: ExecutionProgressEvent[] = [];
    const unlisten = await ScrapperService.getInstance().onExecutionProgress((e) => seen.push(e));
    expect(sent[0].cmd).toBe("plugin:event|listen");
    expect(sent[0].args).toMatchObject({ event: "scrapper-progress", handler: expect.any(Number) });
    const callbackId = sent[0].args.handler as number;
    deliver(callbackId, progress("a", "running"));
    deliver(callbackId, progress("b", "completed"));
    expect(seen.map((e) => [e.session_id, e.status])).toEqual([["a", "running"], ["b", "completed"]]);
    unlisten();
    deliver(callbackId, progress("a", "completed"));
    expect(seen).toHaveLength(2);
    await vi.waitFor(() => expect(sent[1]).toStrictEqual({ cmd: "plugin:event|unlisten", args: { event: "scrapper-progress", eventId: 42 } }));
  });

  it("rejects the subscription with the shell's error", async () => {
    answer = () => ({ ok: false, error: "not permitted" });
    await expect(ScrapperService.getInstance().onExecutionProgress(() => undefined)).rejects.toBe("not permitted");
  });
});
