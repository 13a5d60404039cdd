"""The program's browsers and driver end with it: a run's headless browser
left open (a run without a start block) and the driver are gone after SIGTERM,
SIGINT or the window's close, and after a kill -9 the driver follows the
program at once (parent-death signal) while the browser it left on the profile
is ended by the next start's first run, which then succeeds with no help. A
run that is going when the window closes is cancelled and the program ends in
order, its output free of heap faults; the next start shows that run's entry
as cancelled."""

import http.server
import json
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

from quenvart_e2e import QuenvartApp, signal_child_of

PAGE = "<!doctype html><html><body><p id='here'>here</p></body></html>"


def step(name, block, path="", then=None, **params):
    nodes = [{"targetId": then, "condition": "always"}] if then else []
    params.update({"__block_id": block, "__execution_count": 1, "__execution_path": path,
                   "__flow_control": {"hasNext": bool(nodes), "nextNodes": nodes}})
    return {"command_name": name, "parameters": params}


def _stat(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.index("(") + 1:text.rindex(")")], text.rsplit(")", 1)[1].split()


def alive(pid):
    s = _stat(pid)
    return s is not None and s[1][0] not in ("Z", "X")


def children(pid, name):
    out = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            s = _stat(int(p))
            if s and s[0] == name and int(s[1][1]) == pid and s[1][0] != "Z":
                out.append(int(p))
    return out


def wait_for(condition, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class RecoveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        handler = type("Page", (http.server.BaseHTTPRequestHandler,), {
            "do_GET": lambda self: (self.send_response(200), self.send_header("Content-Type", "text/html"),
                                    self.end_headers(), self.wfile.write(PAGE.encode())),
            "log_message": lambda *a: None})
        cls.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.page = "http://127.0.0.1:%d/" % cls.site.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()

    def program(self, app):
        found = children(app._wd_proc.pid, "quenvart")
        self.assertEqual(len(found), 1)
        return found[0]

    def profile_holder(self, app):
        lock = os.path.join(app.data_home, "quenvart", "browser_sessions", "default_profile", "SingletonLock")
        try:
            pid = int(os.readlink(lock).rsplit("-", 1)[1])
        except (OSError, ValueError):
            return None
        return pid if alive(pid) else None

    def leave_a_browser_open(self, app, session="left-open"):
        """A run without a start block keeps its session (and its browser)."""
        response = app.invoke("execute_scrapper_commands", {"request": {
            "commands": [step("navigate", "navigate-1", "elsewhere -> navigate-1", url=self.page)],
            "session_id": session, "browser_config": {"headless": True}}})
        self.assertEqual(response["message"], "No starting node found in execution graph")
        program = self.program(app)
        drivers = children(program, "chromedriver")
        self.assertEqual(len(drivers), 1)
        browser = self.profile_holder(app)
        self.assertIsNotNone(browser)
        return program, drivers[0], browser

    def test_the_end_of_the_program_ends_its_driver_and_its_browsers(self):
        for way in ("SIGTERM", "SIGINT", "window close"):
            with self.subTest(way=way), QuenvartApp() as app:
                program, driver, browser = self.leave_a_browser_open(app)
                # A second one while the first holds the profile: on a temporary profile.
                self.leave_a_browser_open(app, "left-open-2")
                temporary = os.path.join(app.data_home, "quenvart", "browser_sessions", "temporary_profiles")
                self.assertEqual(len(os.listdir(temporary)), 1)
                if way == "window close":
                    app.driver.close()  # the view's "close", as when the user closes the window
                else:
                    self.assertTrue(signal_child_of(app._wd_proc.pid, program, getattr(signal, way)))
                self.assertTrue(wait_for(lambda: not alive(program), 30), "the program still runs after " + way)
                self.assertTrue(wait_for(lambda: not alive(driver), 10), "the driver outlived the program")
                self.assertTrue(wait_for(lambda: not alive(browser), 10), "the browser outlived the program")
                self.assertEqual(os.listdir(temporary), [], "the temporary profile outlived the program")

    def test_closing_the_window_during_a_run_cancels_it_and_ends_in_order(self):
        home = tempfile.mkdtemp(prefix="quenvart-closed-")
        self.addCleanup(shutil.rmtree, home, True)
        with QuenvartApp(home=home) as app:
            log = os.path.join(app.data_home, "quenvart", "logs", "quenvart.log")
            # The run's entry, as the page writes it when the run starts.
            project = app.invoke("create_project", {"request": {"name": "Closed mid-run", "color": "bg-blue-500"}})
            run = app.invoke("create_run_record", {"request": {"project_id": project["id"], "trigger_type": "manual"}})

            def logged(text):
                try:
                    with open(log, encoding="utf-8", errors="replace") as f:
                        return text in f.read()
                except OSError:
                    return False
            request = {"commands": [
                step("navigate", "navigate-1", then="sleep-2", url=self.page),
                step("sleep", "sleep-2", "navigate-1 -> sleep-2", duration=300)],
                "session_id": "closed-mid-run", "browser_config": {"headless": True}}
            # Started, not awaited: the reply never comes, the window closes first.
            app.driver.execute_script("window.__run = window.webkit.messageHandlers.ipc.postMessage(arguments[0]);",
                                      json.dumps({"cmd": "execute_scrapper_commands", "args": {"request": request}}))
            # The limit only stops a test whose run never reaches its sleep.
            self.assertTrue(wait_for(lambda: logged("Executing block: sleep-2"), 120), "the run never slept")
            program = self.program(app)
            driver = children(program, "chromedriver")[0]
            browser = self.profile_holder(app)
            self.assertIsNotNone(browser)
            app.driver.close()
            # Far less than the sleep's 300 s.
            self.assertTrue(wait_for(lambda: not alive(program), 60), "the program still runs after the close")
            self.assertTrue(wait_for(lambda: not alive(driver), 10), "the driver outlived the program")
            self.assertTrue(wait_for(lambda: not alive(browser), 10), "the browser outlived the program")
            self.assertTrue(logged("Execution cancelled by user"), "the run did not end as cancelled")
            with open(app.log_path, encoding="utf-8", errors="replace") as f:
                output = f.read()
            for fault in ("malloc", "double free", "corrupted", "still running", "Aborted"):
                self.assertNotIn(fault, output)

        # The page that would have written the run's outcome is gone: the next
        # start closes the entry instead, and the history shows it ended.
        with QuenvartApp(home=home) as again:
            history = again.invoke("get_project_run_history", {"projectId": project["id"]})
            self.assertEqual([r["id"] for r in history], [run["id"]])
            self.assertEqual(history[0]["status"], "cancelled")
            self.assertEqual(history[0]["error_message"], "Run interrupted: the application closed before it finished")
            self.assertEqual(history[0]["timestamp"], run["timestamp"])

    def test_a_late_reply_outlives_the_script_context_and_the_page_it_was_for(self):
        """WebKit lets go of the script context it reads messages in after 10 s
        without use and makes a new one: a run's reply that comes after a quiet
        sleep of 12 s is made in the context WebKit then uses, and arrives
        whole. A reply whose page was reloaded meanwhile goes nowhere and the
        window lives on."""
        with QuenvartApp() as app:
            log = os.path.join(app.data_home, "quenvart", "logs", "quenvart.log")

            def logged(text):
                try:
                    with open(log, encoding="utf-8", errors="replace") as f:
                        return f.read().count(text)
                except OSError:
                    return 0

            def run(session, seconds):
                return json.dumps({"cmd": "execute_scrapper_commands", "args": {"request": {
                    "commands": [step("navigate", "navigate-1", then="sleep-2", url=self.page),
                                 step("sleep", "sleep-2", "navigate-1 -> sleep-2", duration=seconds)],
                    "session_id": session, "browser_config": {"headless": True}}}})
            program = self.program(app)
            got = app.run_async("""
                const reply = await window.webkit.messageHandlers.ipc.postMessage(args[0]);
                return JSON.parse(reply);""", run("late-reply", 12))
            self.assertIs(got["ok"], True, got)
            self.assertIs(got["value"]["success"], True, got)
            self.assertIn("Ada", app.invoke("greet", {"name": "Ada"}))

            app.driver.execute_script("window.__late = window.webkit.messageHandlers.ipc.postMessage(arguments[0]);",
                                      run("reloaded-away", 11))
            self.assertTrue(wait_for(lambda: logged("Executing block: sleep-2") >= 2, 120), "the run never slept")
            # The page is replaced while the run goes on (whatever view the
            # start-up shows it).
            app.driver.refresh()
            app.wait_for_page()
            # The run's reply goes to a page that is gone.
            self.assertTrue(wait_for(lambda: logged("Session completed") >= 2 or not alive(program), 120))
            time.sleep(1)
            self.assertTrue(alive(program), "the program ended with the late reply")
            self.assertIn("Bo", app.invoke("greet", {"name": "Bo"}))
            app.invoke("close_scrapper_session", {"sessionId": "late-reply"})
            app.invoke("close_scrapper_session", {"sessionId": "reloaded-away"})
            with open(app.log_path, encoding="utf-8", errors="replace") as f:
                output = f.read()
            for fault in ("malloc", "double free", "corrupted", "Segmentation", "Aborted"):
                self.assertNotIn(fault, output)

    def test_a_driver_that_stops_answering_is_stopped_and_the_next_run_starts_a_new_one(self):
        """chromedriver stopped (SIGSTOP, never continued) during a run's wait:
        the wait ends by its own limit, the run says the driver was lost, the
        service says it no longer runs, and the next run works with a new
        driver. End while a run opens its session on a stopped driver is
        answered at once."""
        with QuenvartApp() as app:
            log = os.path.join(app.data_home, "quenvart", "logs", "quenvart.log")

            def logged(text):
                try:
                    with open(log, encoding="utf-8", errors="replace") as f:
                        return f.read().count(text)
                except OSError:
                    return 0

            def run(session, *commands):
                return json.dumps({"cmd": "execute_scrapper_commands", "args": {"request": {
                    "commands": list(commands), "session_id": session, "browser_config": {"headless": True}}}})

            def reading(session):
                return app.invoke("execute_scrapper_commands", {"request": {
                    "commands": [step("navigate", "navigate-1", then="extract-2", url=self.page),
                                 step("extract_text", "extract-2", "navigate-1 -> extract-2", selector="#here")],
                    "session_id": session, "browser_config": {"headless": True}}})

            program = self.program(app)
            app.driver.execute_script("window.__stopped = window.webkit.messageHandlers.ipc.postMessage(arguments[0]);",
                                      run("stopped", step("navigate", "navigate-1", then="wait-2", url=self.page),
                                          step("wait_for_element", "wait-2", "navigate-1 -> wait-2",
                                               selector="#never", timeout=20)))
            self.assertTrue(wait_for(lambda: logged("Executing block: wait-2"), 120), "the run never waited")
            drivers = children(program, "chromedriver")
            self.assertEqual(len(drivers), 1)
            time.sleep(1)
            stopped = time.time()
            self.assertTrue(signal_child_of(program, drivers[0], signal.SIGSTOP))
            got = json.loads(app.run_async("return await window.__stopped;"))
            answered = time.time() - stopped
            self.assertIs(got["ok"], True, got)
            self.assertFalse(got["value"]["success"], got)
            self.assertTrue(got["value"]["message"].startswith("Lost connection to the browser driver ("), got)
            self.assertLess(answered, 90, "the run outlived its wait's own 20 s by far")
            self.assertEqual(app.invoke("get_chromedriver_status"), "ChromeDriver is not running")
            self.assertTrue(wait_for(lambda: not alive(drivers[0]), 30), "the stopped driver is still there")
            response = reading("after-stopped")
            self.assertTrue(response["success"], response)
            self.assertEqual(response["data"]["extracted_data"], "here")

            # End during a set-up that waits on a stopped driver.
            drivers = children(program, "chromedriver")
            self.assertEqual(len(drivers), 1)
            self.assertTrue(signal_child_of(program, drivers[0], signal.SIGSTOP))
            connections = logged("Connecting to ChromeDriver at")
            app.driver.execute_script("window.__setup = window.webkit.messageHandlers.ipc.postMessage(arguments[0]);",
                                      run("ended", step("navigate", "navigate-1", url=self.page)))
            self.assertTrue(wait_for(lambda: logged("Connecting to ChromeDriver at") > connections, 60), "no set-up began")
            time.sleep(1)
            ended = time.time()
            app.invoke("cancel_scrapper_execution", {"sessionId": "ended"})
            got = json.loads(app.run_async("return await window.__setup;"))
            self.assertLess(time.time() - ended, 10, "End waited for the set-up")
            self.assertEqual(got["value"]["message"], "Failed to initialize browser: Execution cancelled by user", got)
            # As the page does after End when nothing else runs.
            app.invoke("close_scrapper_session", {"sessionId": "ended"})
            app.invoke("stop_chromedriver")
            self.assertTrue(wait_for(lambda: not alive(drivers[0]), 30), "the stopped driver is still there")
            response = reading("after-end")
            self.assertTrue(response["success"], response)

    def test_after_a_kill_the_next_start_runs_with_no_help(self):
        home = tempfile.mkdtemp(prefix="quenvart-killed-")
        try:
            app = QuenvartApp(home=home).start()
            program, driver, browser = self.leave_a_browser_open(app)
            self.assertTrue(signal_child_of(app._wd_proc.pid, program, signal.SIGKILL))
            self.assertTrue(wait_for(lambda: not alive(driver), 10), "the driver outlived the killed program")
            app.stop()

            with QuenvartApp(home=home) as again:
                response = again.invoke("execute_scrapper_commands", {"request": {
                    "commands": [step("navigate", "navigate-1", url=self.page)],
                    "session_id": "after-kill", "browser_config": {"headless": True}}})
                self.assertTrue(response["success"], response)
                logs = "\n".join(response["data"]["execution_logs"])
                self.assertNotIn("temporary profile", logs)
                self.assertFalse(alive(browser), "the browser left by the killed program still runs")
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
