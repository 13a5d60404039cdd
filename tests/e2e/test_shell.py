"""End-to-end tests of the real program: the window, the embedded front end,
the command-call bridge and events, driven through WebKitWebDriver."""

import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from quenvart_e2e import ORIGIN, CommandRejected, QuenvartApp

DIST = os.environ.get("QUENVART_FRONTEND_DIST_DIR", "")


def dist_file(pattern):
    found = sorted(glob.glob(os.path.join(DIST, pattern)))
    return found[0] if found else None


def chunk_path():
    """The engine service chunk that the main bundle loads on demand."""
    f = dist_file("assets/scrapperService-*.js")
    return "/assets/" + os.path.basename(f) if f else None


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = QuenvartApp().start()

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()

    def test_page_is_served_from_the_embedded_table(self):
        app = self.app
        self.assertEqual(app.driver.current_url, ORIGIN + "/")
        # The page comes with the first load, yet it is a document of our
        # origin in a secure context, as one fetched from the scheme is.
        self.assertEqual(app.driver.execute_script("return [document.URL, location.origin, window.isSecureContext]"),
                         [ORIGIN + "/", ORIGIN, True])
        with open(os.path.join(DIST, "index.html"), encoding="utf-8") as f:
            built = f.read()
        got = app.run_async("""
            const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), await r.text()]; };
            const main = document.querySelector('script[type=module]').getAttribute('src');
            const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
            return {root: await get('/'), page: await get('/index.html'), missing: await get('/no/such/image.png'),
                    main: (await get(main)).slice(0, 2), css: (await get(css)).slice(0, 2), mainSrc: main};
        """)
        self.assertEqual(got["root"][2], built)
        self.assertEqual(got["page"][2], built)
        self.assertEqual(got["missing"][2], built, "a path the table lacks is answered with the page")
        self.assertEqual(got["root"][1], "text/html")
        self.assertEqual(got["main"], [200, "text/javascript"])
        self.assertEqual(got["css"], [200, "text/css"])
        icon = dist_file("blocks/*.svg")
        if icon:
            ctype = app.run_async("return (await fetch(args[0])).headers.get('content-type');",
                                  "/blocks/" + os.path.basename(icon))
            self.assertEqual(ctype, "image/svg+xml")
        app.screenshot("shell-main-window")

    def test_main_module_and_on_demand_chunk_run(self):
        app = self.app
        # The main module rendered the root view.
        self.assertGreater(app.driver.execute_script("return document.getElementById('root').childElementCount"), 0)
        chunk = chunk_path()
        if not chunk:
            self.skipTest("the front end has no on-demand chunk")
        # The chunk is not named by the page: only a dynamic import() fetches it.
        with open(os.path.join(DIST, "index.html"), encoding="utf-8") as f:
            self.assertNotIn(os.path.basename(chunk), f.read())
        # Loaded on demand from the table, its code runs and talks to the back end.
        got = app.run_async("""
            const m = await import(args[0]);
            const s = m.ScrapperService.getInstance();
            try { return {value: await s.getAvailableCommands()}; } catch (e) { return {threw: typeof e}; }
        """, chunk)
        if "threw" in got:
            self.assertEqual(got["threw"], "string")
        else:
            self.assertIsInstance(got["value"], dict)

    def test_greet_resolves(self):
        self.assertIn("Ada", self.app.invoke("greet", {"name": "Ada"}))

    def test_bad_calls_are_rejected_with_a_message(self):
        app = self.app
        cases = [
            # (message text, expected words in the rejection)
            ('{"cmd":"move_projekt","args":{}}', ["Command move_projekt not found"]),
            ('{"cmd":"greet","args":{"name":5}}', ["name", "greet", "invalid type"]),
            ('{"cmd":"greet","args":{}}', ["name", "greet"]),
            ('{"cmd":"greet","args":[1]}', ["malformed message"]),
            ('{"args":{}}', ["malformed message"]),
            ("not json", ["malformed message"]),
            ('"greet"', ["malformed message"]),
            # Numbers beyond a double are malformed, not a reply of undefined.
            ('{"cmd":"greet","args":{"name":1e999}}', ["malformed message", "number overflow"]),
            ("1e309", ["malformed message", "number overflow"]),
        ]
        for text, words in cases:
            with self.subTest(text=text):
                reply = __import__("json").loads(app.post_raw(text))
                self.assertIs(reply["ok"], False)
                self.assertIsInstance(reply["error"], str)
                for w in words:
                    self.assertIn(w, reply["error"])
        # A non-text message.
        reply = app.run_async("return await window.webkit.messageHandlers.ipc.postMessage({cmd: 'greet'});")
        self.assertIn("malformed message", reply)
        # The process lives on.
        self.assertIn("Bo", app.invoke("greet", {"name": "Bo"}))

        # Through the front end's own bindings the rejection is the bare string.
        chunk = chunk_path()
        if chunk:
            got = app.run_async("""
                const m = await import(args[0]);
                await m.ScrapperService.getInstance().cancelExecution(42);
            """, chunk)
            self.assertEqual(got["__threw"]["type"], "string")
            self.assertFalse(got["__threw"]["isError"])
            self.assertIn("sessionId", got["__threw"]["message"])

    def test_a_large_message_never_holds_up_the_others(self):
        # 200,000 keys (2.6 MB) are read off the main loop: a call posted
        # right after it is answered first, and the large one is answered too.
        got = self.app.run_async("""
            const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
            const parts = ['{"cmd":"greet","args":{"name":"big"'];
            for (let i = 0; i < 200000; i++) parts.push(',"k' + i + '":' + i);
            parts.push('}}');
            const order = [];
            const big = post(parts.join('')).then((r) => { order.push('big'); return JSON.parse(r); });
            const small = post(JSON.stringify({cmd: 'greet', args: {name: 'small'}}))
                .then((r) => { order.push('small'); return JSON.parse(r); });
            const tooLarge = post('"' + 'x'.repeat(65 * 1024 * 1024) + '"').then((r) => JSON.parse(r));
            return {big: await big, small: await small, tooLarge: await tooLarge, order};
        """)
        self.assertEqual(got["order"], ["small", "big"])
        self.assertTrue(got["big"]["ok"], got["big"])
        self.assertIn("big", got["big"]["value"])
        self.assertIn("small", got["small"]["value"])
        self.assertFalse(got["tooLarge"]["ok"])
        self.assertIn("message too large", got["tooLarge"]["error"])

    def test_no_frame_but_the_main_one_reaches_the_bridge(self):
        """Each kind of frame that a page can make without leaving our origin
        tries to call: a srcdoc frame, a sandboxed (opaque-origin) srcdoc
        frame, a blob: frame, and a frame made inside each of those. None of
        their calls is taken; the same call from the main frame is."""
        app = self.app
        token = "frame-%d" % time.time_ns()
        got = app.run_async("""
            const token = args[0];
            const attempt = (kind) => `
              const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
              const call = (h, k) => h && h.postMessage(JSON.stringify({cmd: 'create_workspace',
                  args: {request: {name: '${token}-' + k, color: 'bg-[#4589ff]'}}}));
              try { call(ipc, '${kind}'); } catch (e) {}
              try {
                const inner = document.createElement('iframe'); document.body.appendChild(inner);
                const w = inner.contentWindow;
                call(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.ipc, '${kind}-inner');
              } catch (e) {}
              try { parent.postMessage({ran: '${kind}'}, '*'); } catch (e) {}`;
            const html = (kind) => '<!doctype html><body><script>' + attempt(kind) + '</scr' + 'ipt></body>';
            const ran = [];
            window.addEventListener('message', (e) => { if (e.data && e.data.ran) ran.push(e.data.ran); });
            const frames = [];
            const add = (setup) => { const f = document.createElement('iframe'); setup(f); document.body.appendChild(f); frames.push(f); };
            add((f) => { f.srcdoc = html('srcdoc'); });
            add((f) => { f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = html('sandboxed'); });
            const blob = URL.createObjectURL(new Blob([html('blob')], {type: 'text/html'}));
            add((f) => { f.src = blob; });
            // Long enough for a frame that loads to run its script and for
            // its calls to be answered; the main frame's call is the control.
            await new Promise((r) => setTimeout(r, 3000));
            (0, eval)(attempt('main'));
            await new Promise((r) => setTimeout(r, 1000));
            frames.forEach((f) => f.remove());
            return ran;
        """, token)
        names = sorted(w["name"] for w in app.invoke("get_all_workspaces") if w["name"].startswith(token))
        # The main frame's own frame is the main page's code: its call counts as the page's.
        self.assertEqual(names, [token + "-main", token + "-main-inner"], got)
        self.assertEqual(got, ["main"], "a frame ran a script of its own")
        for w in app.invoke("get_all_workspaces"):
            if w["name"].startswith(token):
                app.invoke("delete_workspace", {"id": w["id"], "deleteProjects": True})

    def test_plugin_calls_follow_the_capability(self):
        app = self.app
        cases = [
            ("plugin:window|set_title", {"title": "x"}, "not allowed"),
            ("plugin:shell|execute", {}, "not allowed"),
            ("plugin:fs|read_file", {"path": app.home + "/a.txt"}, "not available"),
            ("plugin:fs|write_text_file", {"path": app.home + "/deep/er/a.txt"}, "forbidden path"),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, "Not allowed to open url"),
            ("plugin:opener|open_url", {"url": "https://example.org/"}, "not available"),
            ("plugin:event|emit", {"event": "x"}, "not available"),
            ("plugin:dialog|open", {"options": {"directory": False}}, "folders only"),
            ("plugin:dialog|open", {"options": "x"}, "options"),
            ("plugin:event|listen", {"event": "bad name!", "handler": 1}, "invalid event name"),
            ("plugin:event|listen", {"event": "ok", "handler": "1"}, "handler"),
        ]
        for cmd, args, words in cases:
            with self.subTest(cmd=cmd, args=args):
                with self.assertRaises(CommandRejected) as ctx:
                    app.invoke(cmd, args)
                self.assertIn(words, ctx.exception.message)

    def test_events_reach_listeners_until_unlisten(self):
        app = self.app
        chunk = chunk_path()
        if chunk:
            # The engine service's own subscription to the progress event.
            # A second listener that stays shows when an event has been
            # delivered, so no pause has to guess how long delivery takes.
            got = app.run_async("""
                const m = await import(args[0]);
                const service = m.ScrapperService.getInstance();
                const seen = [], all = [];
                const unlisten = await service.onExecutionProgress((p) => seen.push(p));
                const unlistenAll = await service.onExecutionProgress((p) => all.push(p));
                const emit = (payload) => window.webkit.messageHandlers.ipc.postMessage(
                    JSON.stringify({cmd: 'plugin:automation|emit', args: {event: 'scrapper-progress', payload}}));
                const until = async (ready) => {
                    while (!ready()) await new Promise((r) => setTimeout(r, 20));
                };
                await emit({n: 1});
                await emit({n: 2});
                await until(() => seen.length >= 2);
                unlisten();
                await emit({n: 3});
                await until(() => all.length >= 3);
                unlistenAll();
                return {seen, all};
            """, chunk)
            self.assertEqual(got["seen"], [{"n": 1}, {"n": 2}])
            self.assertEqual(got["all"], [{"n": 1}, {"n": 2}, {"n": 3}])

        # Listeners are dropped when the page reloads: a handler id of the old
        # page must not be called in the new one.
        app.run_async("""
            window.__quenvartCallback = (id, e) => {};
            await window.webkit.messageHandlers.ipc.postMessage(
                JSON.stringify({cmd: 'plugin:event|listen', args: {event: 'e2e-reload', target: {kind: 'Any'}, handler: 1}}));
        """)
        app.driver.refresh()
        app.wait_for_page()
        # The new page's own listener (handler 2) shows when the event has been
        # delivered; the old page's handler 1 must not be among the calls.
        got = app.run_async("""
            const seen = [];
            const before = window.__quenvartCallback;
            window.__quenvartCallback = (id, e) => { if (e.event === 'e2e-reload') seen.push(id); else if (before) before(id, e); };
            await window.webkit.messageHandlers.ipc.postMessage(
                JSON.stringify({cmd: 'plugin:event|listen', args: {event: 'e2e-reload', target: {kind: 'Any'}, handler: 2}}));
            await window.webkit.messageHandlers.ipc.postMessage(
                JSON.stringify({cmd: 'plugin:automation|emit', args: {event: 'e2e-reload', payload: 1}}));
            while (!seen.includes(2)) await new Promise((r) => setTimeout(r, 20));
            return seen;
        """)
        self.assertEqual(got, [2])

    def test_window_size_and_minimum(self):
        rect = self.app.driver.get_window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 800))
        self.app.driver.set_window_rect(width=600, height=400)
        # The window answers the request in its own time; the limit only stops
        # a test that would hang (a window that keeps its size passes as well).
        deadline = time.time() + 60
        rect = self.app.driver.get_window_rect()
        while (rect["width"], rect["height"]) == (1280, 800) and time.time() < deadline:
            time.sleep(0.1)
            rect = self.app.driver.get_window_rect()
        self.assertGreaterEqual(rect["width"], 1024)
        self.assertGreaterEqual(rect["height"], 640)
        self.app.driver.set_window_rect(width=1280, height=800)


class NavigationTest(unittest.TestCase):
    """The view never leaves our origin; web links go to the default browser
    (a stand-in xdg-open records them); downloads land in ~/Downloads."""

    @classmethod
    def setUpClass(cls):
        cls.bin = tempfile.mkdtemp(prefix="quenvart-opener-")
        cls.record = os.path.join(cls.bin, "opened.txt")
        with open(os.path.join(cls.bin, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + cls.record + "'\n")
        os.chmod(os.path.join(cls.bin, "xdg-open"), 0o755)
        cls.old_path = os.environ["PATH"]
        os.environ["PATH"] = cls.bin + os.pathsep + cls.old_path
        try:
            cls.app = QuenvartApp().start()
        finally:
            os.environ["PATH"] = cls.old_path
        # The main view, without the setup wizard's modal dialog over the page.
        try:
            cls.app.pass_gate()
        except Exception:
            cls.app.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()
        shutil.rmtree(cls.bin, ignore_errors=True)

    def opened(self, count):
        # The limit only stops a test that would hang.
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(self.record):
                with open(self.record) as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    return lines
            time.sleep(0.1)
        return []

    def test_web_links_open_in_the_browser_and_the_view_stays(self):
        d = self.app.driver
        d.execute_script("""
            const a = document.createElement('a'); a.id = 'e2e-link'; a.href = 'https://example.org/templates?a=1&b=2';
            a.textContent = 'templates'; a.style = 'position:fixed;top:0;left:0;z-index:99999;background:#fff';
            document.body.appendChild(a);""")
        d.find_element("id", "e2e-link").click()
        self.assertEqual(self.opened(1), ["https://example.org/templates?a=1&b=2"])
        d.execute_script("window.open('http://127.0.0.1:9/other', '_blank');")
        self.assertEqual(self.opened(2)[1], "http://127.0.0.1:9/other")
        # Navigating the page itself elsewhere is refused, and nothing opens.
        d.execute_script("location.href = 'file:///etc/passwd';")
        time.sleep(0.5)
        self.assertEqual(d.current_url, ORIGIN + "/")
        self.assertEqual(len(self.opened(2)), 2)
        self.assertIn("Cy", self.app.invoke("greet", {"name": "Cy"}))

    def test_downloads_go_to_the_downloads_folder(self):
        d = self.app.driver
        d.execute_script("""
            const blob = new Blob([JSON.stringify({version: '1.0.0'})], {type: 'application/json'});
            const a = document.createElement('a'); a.href = URL.createObjectURL(blob); a.download = 'e2e-export.json';
            document.body.appendChild(a); a.click(); a.remove();""")
        target = os.path.join(self.app.home, "Downloads", "e2e-export.json")
        deadline = time.time() + 60
        while time.time() < deadline and not (os.path.exists(target) and os.path.getsize(target) > 0):
            time.sleep(0.1)
        with open(target) as f:
            self.assertEqual(f.read(), '{"version":"1.0.0"}')
        # The user's alone, and nothing else is left beside it.
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
        self.assertEqual(os.listdir(os.path.dirname(target)), ["e2e-export.json"])
        self.assertEqual(d.current_url, ORIGIN + "/")


DOWNLOAD = """
const blob = new Blob([arguments[0]], {type: 'application/json'});
const a = document.createElement('a'); a.href = URL.createObjectURL(blob); a.download = 'e2e-export.json';
document.body.appendChild(a); a.click(); a.remove();
"""


class DownloadFailureTest(unittest.TestCase):
    """A download that cannot be written tells the user why, in the page (as
    the page reports a failed export), and leaves no partial file."""

    def failed_download(self, home, body):
        with QuenvartApp(home=home) as app:
            app.driver.execute_script(DOWNLOAD, body)
            alert = WebDriverWait(app.driver, 60).until(expected_conditions.alert_is_present())
            text = alert.text
            alert.accept()
            self.assertIn("Blue", app.invoke("greet", {"name": "Blue"}))
            return text

    def test_a_downloads_folder_that_cannot_be_made(self):
        home = tempfile.mkdtemp(prefix="quenvart-e2e-dl-")
        try:
            # As root chmod stops nothing: a regular file where the folder goes.
            with open(os.path.join(home, "Downloads"), "w") as f:
                f.write("not a folder")
            text = self.failed_download(home, '{"version":"1.0.0"}')
            self.assertEqual(text, "Failed to save e2e-export.json: Not a directory")
            with open(os.path.join(home, "Downloads")) as f:
                self.assertEqual(f.read(), "not a folder")
            self.assertEqual(glob.glob(os.path.join(home, "**", "e2e-export*"), recursive=True), [])
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_a_full_disk(self):
        home = tempfile.mkdtemp(prefix="quenvart-e2e-dl-")
        downloads = os.path.join(home, "Downloads")
        os.mkdir(downloads)
        mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", downloads], capture_output=True).returncode == 0
        try:
            if not mounted:
                self.skipTest("no small file system can be mounted here")
            text = self.failed_download(home, '{"data":"' + "x" * (1 << 20) + '"}')
            # The cause, as the CSV writer names it (the web view says "Load
            # request cancelled").
            self.assertEqual(text, "Failed to save e2e-export.json: No space left on device")
            self.assertEqual(os.listdir(downloads), [], "a partial file is left")
        finally:
            if mounted:
                subprocess.run(["umount", downloads])
            shutil.rmtree(home, ignore_errors=True)


class CloseTest(unittest.TestCase):
    def test_closing_the_window_ends_the_program(self):
        with QuenvartApp() as app:
            program = [p for p in os.listdir("/proc") if p.isdigit() and _parent(p) == app._wd_proc.pid
                       and _exe_name(p) == "quenvart"]
            self.assertEqual(len(program), 1)
            app.driver.close()  # the view's "close": the close hook runs and the window goes
            deadline = time.time() + 60
            while time.time() < deadline and os.path.exists("/proc/" + program[0]) and _state(program[0]) != "Z":
                time.sleep(0.1)
            self.assertFalse(os.path.exists("/proc/" + program[0]) and _state(program[0]) != "Z",
                             "the program still runs after its window was closed")


def _stat(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return ["?", "0"]


def _parent(pid):
    return int(_stat(pid)[1])


def _state(pid):
    return _stat(pid)[0]


def _exe_name(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode()
    except OSError:
        return ""


class LocalStorageTest(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        first = QuenvartApp().start()
        try:
            token = "kept-%d" % time.time_ns()
            first.driver.execute_script("localStorage.setItem('e2e.token', arguments[0]);", token)
            first.stop()
            with QuenvartApp(home=first.home) as second:
                self.assertEqual(second.driver.execute_script("return localStorage.getItem('e2e.token');"), token)
        finally:
            first.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
