"""The road of one run in the real program, driven from the page: Chrome
detection and the driver install from a loopback Chrome for Testing stand-in,
the driver service, a project with a run record, the engine running a flow in
headless Chromium with progress events and a CSV export, and the window close
stopping the driver."""

import glob
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from quenvart_e2e import BoundProcess, CommandRejected, QuenvartApp

DIST = os.environ.get("QUENVART_FRONTEND_DIST_DIR", "")
STANDIN = os.environ.get("QUENVART_CFT_STANDIN", "")

PAGE = """<!doctype html><html><head><title>Shop</title></head><body>
<form onsubmit="event.preventDefault(); document.getElementById('out').textContent = 'Hello ' +
  document.getElementById('name').value;">
<input id="name"><button id="go" type="submit">Go</button></form>
<p id="out"></p>
<ul><li class="item"><b>Apple</b><i>1.50</i></li><li class="item"><b>Pear, "green"</b><i>2.00</i></li></ul>
</body></html>"""


def chunk_path():
    found = sorted(glob.glob(os.path.join(DIST, "assets/scrapperService-*.js")))
    return "/assets/" + os.path.basename(found[0]) if found else None


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def step(name, block, nxt=None, path="", **params):
    """One compiled command with the hidden flow parameters the front end adds."""
    params.update({
        "__block_id": block,
        "__execution_count": 1,
        "__execution_path": path,
        "__flow_control": {"hasNext": nxt is not None,
                           "nextNodes": [{"targetId": nxt, "condition": "always"}] if nxt else []},
    })
    return {"command_name": name, "parameters": params}


class RunRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quenvart-road-")
        site = os.path.join(cls.tmp, "site")
        os.makedirs(site)
        with open(os.path.join(site, "shop.html"), "w") as f:
            f.write(PAGE)
        handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=site, **k)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        cls.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.page_url = "http://127.0.0.1:%d/shop.html" % cls.site.server_address[1]

        port_file = os.path.join(cls.tmp, "standin.port")
        cls.standin = BoundProcess([STANDIN, "--port-file", port_file],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def read_port():
            if not os.path.exists(port_file):
                return ""
            with open(port_file) as f:
                text = f.read()
            return text.strip() if text.endswith("\n") else ""
        # The limit only stops a stand-in that never comes up.
        deadline = time.time() + 120
        while not read_port() and time.time() < deadline:
            time.sleep(0.1)
        os.environ["QUENVART_CFT_BASE_URL"] = "http://127.0.0.1:" + read_port().split()[0]
        cls.app = QuenvartApp().start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()
        cls.standin.end()
        cls.site.shutdown()
        os.environ.pop("QUENVART_CFT_BASE_URL", None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_whole_road(self):
        app = self.app

        # Set-up: Chrome found, no driver yet, the matching driver installed.
        chrome = app.invoke("detect_chrome_installation")
        self.assertTrue(chrome["is_installed"])
        self.assertRegex(chrome["version"], r"^\d+(\.\d+)+$")
        info = app.invoke("get_chromedriver_installation_info")
        self.assertEqual((info["is_installed"], info["needs_update"]), (False, True))
        self.assertIs(app.invoke("download_chromedriver_for_chrome"), True)
        info = app.invoke("get_chromedriver_installation_info")
        self.assertEqual(list(info), ["is_installed", "chromedriver_version", "chrome_version", "needs_update"])
        self.assertEqual((info["is_installed"], info["needs_update"]), (True, False))
        started = app.invoke("ensure_chromedriver_running")
        self.assertTrue(started.startswith("✅ ChromeDriver started successfully on port "), started)
        driver_port = int(started.rsplit(" ", 1)[1])
        self.assertEqual(app.invoke("ensure_chromedriver_running"), "ChromeDriver is already running")
        self.assertEqual(len(app.invoke("get_available_commands")), 24)

        # A project and its run record, as the front end makes them.
        project = app.invoke("create_project", {"request": {"name": "Shop", "color": "bg-[#4589ff]"}})
        run = app.invoke("create_run_record", {"request": {"project_id": project["id"], "trigger_type": "manual"}})
        self.assertEqual(run["status"], "running")

        # The run: navigate, type, click, read the greeting, export the list.
        out_dir = os.path.join(self.tmp, "out")
        commands = [
            step("navigate", "navigate-1", "type-text-2", url=self.page_url),
            step("type_text", "type-text-2", "click-3", "navigate-1", selector="#name", text="Ada"),
            step("click", "click-3", "extract-text-4", "navigate-1 -> type-text-2", selector="#go"),
            step("extract_text", "extract-text-4", "structured-export-5", "navigate-1 -> click-3", selector="#out"),
            step("structured_extract", "structured-export-5", None, "navigate-1 -> extract-text-4",
                 row_selector="li.item", save_location=out_dir, output_file="items.csv",
                 columns=json.dumps([{"name": "name", "selector": "b"}, {"name": "price", "selector": "i"}])),
        ]
        request = {"commands": commands, "session_id": "road-1",
                   "browser_config": {"headless": True, "window_size": [1024, 768]}}
        result = app.run_async("""
            const m = await import(args[0]);
            const seen = [];
            const unlisten = await m.ScrapperService.getInstance().onExecutionProgress((p) => seen.push(p));
            // The reply's text as the shell wrote it (key order intact).
            const reply = await window.webkit.messageHandlers.ipc.postMessage(
                JSON.stringify({cmd: 'execute_scrapper_commands', args: {request: args[1]}}));
            // Events may trail the reply: after a successful run, wait for the
            // last step's "completed".
            const parsed = JSON.parse(reply);
            const last = (e) => e.block_id === 'structured-export-5' && e.status === 'completed';
            if (parsed.ok && parsed.value.success)
                while (!seen.some(last)) await new Promise((r) => setTimeout(r, 20));
            unlisten();
            return {reply, seen};
        """, chunk_path(), request)
        reply = json.loads(result["reply"])
        self.assertTrue(reply["ok"], reply)
        response = reply["value"]
        self.assertEqual(list(response), ["success", "message", "data", "session_id"])
        self.assertTrue(response["success"], response)
        self.assertEqual(response["session_id"], "road-1")
        extracted = response["data"]["extracted_data"]
        self.assertEqual(extracted[0], "Hello Ada")
        with open(os.path.join(out_dir, "items.csv"), encoding="utf-8") as f:
            self.assertEqual(f.read(), 'name,price\nApple,1.50\n"Pear, ""green""",2.00\n')

        events = result["seen"]
        self.assertEqual([(e["block_id"], e["status"]) for e in events], [
            (b, s) for b in ["navigate-1", "type-text-2", "click-3", "extract-text-4", "structured-export-5"]
            for s in ("running", "completed")])
        self.assertEqual(events[-1]["progress"], 100)
        self.assertEqual(len(events[0]), 12)

        # The outcome recorded as the front end does it.
        app.invoke("update_run_record", {
            "runId": run["id"], "status": "completed", "duration": 3, "recordsExtracted": 2,
            "outputFiles": [{"file_type": "csv", "size": 10, "url": "items.csv"}],
            "metadata": {"blocks_used": 5, "connections_used": 4}})
        app.invoke("store_run_scraped_data", {"runId": run["id"], "data": extracted})
        history = app.invoke("get_project_run_history", {"projectId": project["id"]})
        self.assertEqual(history[0]["status"], "completed")
        self.assertEqual(app.invoke("get_run_scraped_data", {"runId": run["id"]}), extracted)
        self.assertIsNone(app.invoke("close_scrapper_session", {"sessionId": "road-1"}))
        with self.assertRaises(CommandRejected) as ctx:
            app.invoke("cancel_scrapper_execution", {"sessionId": "road-1"})
        self.assertEqual(ctx.exception.message, "Session not found: road-1")

        # Closing the window stops the driver.
        self.assertTrue(port_answers(driver_port))
        app.stop()
        deadline = time.time() + 60
        while port_answers(driver_port) and time.time() < deadline:
            time.sleep(0.1)
        self.assertFalse(port_answers(driver_port))


if __name__ == "__main__":
    unittest.main()
