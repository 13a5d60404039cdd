import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ExecutionProgressEvent } from "./engineTypes";
import { installFakeShell, uninstallFakeShell, type FakeShell } from "../testing/fakeShell";
import { ScrapperService } from "./scrapperService";

// The engine's four commands answer null unless a test says otherwise.
let shell: FakeShell;
beforeEach(() => {
  const none = () => null;
  shell = installFakeShell(
    {},
    {
      handlers: {
        get_available_commands: none,
        execute_scrapper_commands: none,
        cancel_scrapper_execution: none,
        close_scrapper_session: none,
      },
    },
  );
});
afterEach(() => {
  uninstallFakeShell();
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
    shell.handlers.execute_scrapper_commands = ({ request }) => ({ success: true, message: "ok", data: null, session_id: request.session_id });
    const service = ScrapperService.getInstance();
    const commands = [{ command_name: "navigate", parameters: { url: "http://x", __block_id: "navigate-1" } }];
    const response = await service.executeCommands(
      commands,
      { headless: true, window_size: [1920, 1080], timeout: 1800, proxy: { proxy_type: "http", host: "h", port: undefined } },
      "s-1",
    );
    expect(response).toStrictEqual({ success: true, message: "ok", data: null, session_id: "s-1" });
    expect(shell.calls).toStrictEqual([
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
    shell.handlers.execute_scrapper_commands = ({ request }) => ({ success: true, message: request.session_id, data: null, session_id: request.session_id });
    shell.hold.add("execute_scrapper_commands");
    const service = ScrapperService.getInstance();
    const a = service.executeCommands([], { headless: true }, "a");
    const b = service.executeCommands([], { headless: true }, "b");
    await vi.waitFor(() => expect(shell.held).toHaveLength(2));
    shell.held[1].release();
    shell.held[0].release();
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
    shell.failures.set(cmd, "Session not found: gone");
    await expect(call(ScrapperService.getInstance())).rejects.toBe("Session not found: gone");
    expect(error).toHaveBeenCalledWith(line, "Session not found: gone");
    expect(shell.calls[0].cmd).toBe(cmd);
    if (args) expect(shell.calls[0].args).toStrictEqual(args);
  });

  it("cancel and close resolve to nothing; the catalogue passes through", async () => {
    const service = ScrapperService.getInstance();
    await expect(service.cancelExecution("s")).resolves.toBeUndefined();
    await expect(service.closeSession("s")).resolves.toBeUndefined();
    shell.handlers.get_available_commands = () => ({ sleep: { name: "sleep", description: "d", parameters: [], command_type: "Wait" } });
    await expect(service.getAvailableCommands()).resolves.toStrictEqual({ sleep: { name: "sleep", description: "d", parameters: [], command_type: "Wait" } });
  });

  it("subscribes to scrapper-progress, hands over payloads of every run, and unsubscribes", async () => {
    const seen: ExecutionProgressEvent[] = [];
    const unlisten = await ScrapperService.getInstance().onExecutionProgress((e) => seen.push(e));
    expect(shell.calls[0].cmd).toBe("plugin:event|listen");
    expect(shell.calls[0].args).toMatchObject({ event: "scrapper-progress", handler: expect.any(Number) });
    const [listener] = shell.listeners;
    expect(listener).toMatchObject({ event: "scrapper-progress", handler: shell.calls[0].args.handler });
    shell.emit("scrapper-progress", progress("a", "running"));
    shell.emit("other-event", progress("x", "running"));
    shell.emit("scrapper-progress", progress("b", "completed"));
    expect(seen.map((e) => [e.session_id, e.status])).toEqual([["a", "running"], ["b", "completed"]]);
    unlisten();
    // A late event for the dropped callback reaches nothing.
    (window as unknown as { __quenvartCallback: (id: number, data: unknown) => void }).__quenvartCallback(listener.handler, {
      event: "scrapper-progress",
      id: listener.id,
      payload: progress("a", "completed"),
    });
    expect(seen).toHaveLength(2);
    await vi.waitFor(() => expect(shell.calls[1]).toStrictEqual({ cmd: "plugin:event|unlisten", args: { event: "scrapper-progress", eventId: listener.id } }));
    expect(shell.listeners).toHaveLength(0);
  });

  it("rejects the subscription with the shell's error", async () => {
    shell.failures.set("plugin:event|listen", "not permitted");
    await expect(ScrapperService.getInstance().onExecutionProgress(() => undefined)).rejects.toBe("not permitted");
  });
});
