"""Drives the real Quenvart window through WebKitWebDriver.

    from quenvart_e2e import QuenvartApp

    with QuenvartApp() as app:           # a fresh HOME / XDG_DATA_HOME in a temp folder
        app.invoke("greet", {"name": "x"})   # a command call from the page
        app.screenshot("greeting")           # test-output/greeting.png

The program is started with --automation by WebKitWebDriver; without a display
the harness starts an Xvfb of its own. Reuse one data folder across starts
with QuenvartApp(home=earlier_app.home). Run with /usr/bin/python3 (Debian's
python3-selenium).

Environment: QUENVART_BINARY (the built program), QUENVART_TEST_OUTPUT
(screenshot folder, default <repo>/test-output), QUENVART_WEBDRIVER
(default /usr/bin/WebKitWebDriver).
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ORIGIN = "quenvart://localhost"


class CommandRejected(Exception):
    """A command call that the shell answered with {"ok": false, "error": ...}."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Xvfb:
    """A virtual screen for machines without a display."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class QuenvartApp:
    def __init__(self, home=None, binary=None, output_dir=None, timeout=30):
        self.binary = binary or os.environ.get("QUENVART_BINARY") or os.path.join(REPO, "build", "src", "quenvart")
        self.output_dir = output_dir or os.environ.get("QUENVART_TEST_OUTPUT") or os.path.join(REPO, "test-output")
        self.webdriver_path = os.environ.get("QUENVART_WEBDRIVER", "/usr/bin/WebKitWebDriver")
        self.timeout = timeout
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="quenvart-e2e-")
        self.data_home = os.path.join(self.home, "data")
        self.driver = None
        self._wd_proc = None
        self._xvfb = None
        self._log = None

    # ---- life cycle ----
    def start(self):
        env = dict(os.environ)
        if not env.get("DISPLAY"):
            self._xvfb = _Xvfb()
            env["DISPLAY"] = self._xvfb.display
        env.update(HOME=self.home, XDG_DATA_HOME=self.data_home,
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        env.pop("WAYLAND_DISPLAY", None)
        port = _free_port()
        self.log_path = os.path.join(self.home, "webdriver.log")
        self._log = open(self.log_path, "ab")
        self._wd_proc = subprocess.Popen([self.webdriver_path, "--port=%d" % port], env=env,
                                         stdout=self._log, stderr=subprocess.STDOUT)
        url = "http://127.0.0.1:%d" % port
        deadline = time.time() + 10
        while True:
            try:
                urllib.request.urlopen(url + "/status", timeout=1).read()
                break
            except Exception:
                if time.time() > deadline or self._wd_proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("WebKitWebDriver did not start; see " + self.log_path)
                time.sleep(0.05)
        options = Options()
        options.binary_location = self.binary
        options.add_argument("--automation")
        options.set_capability("browserName", "Quenvart")
        try:
            self.driver = webdriver.Remote(command_executor=url, options=options)
        except Exception:
            self.stop()
            raise
        self.driver.set_script_timeout(self.timeout)
        self.wait_for_page()
        return self

    def wait_for_page(self):
        """Waits until the page has loaded and the root view has rendered."""
        WebDriverWait(self.driver, self.timeout).until(lambda d: d.execute_script(
            "return document.readyState === 'complete' && "
            "!!document.getElementById('root') && document.getElementById('root').childElementCount > 0"))

    def stop(self):
        """Ends the session (the window closes and the program ends)."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self._wd_proc is not None:
            self._wd_proc.terminate()
            try:
                self._wd_proc.wait(10)
            except subprocess.TimeoutExpired:
                self._wd_proc.kill()
                self._wd_proc.wait()
            self._wd_proc = None
        if self._log:
            self._log.close()
            self._log = None
        if self._xvfb is not None:
            self._xvfb.stop()
            self._xvfb = None

    def cleanup(self):
        self.stop()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    # ---- talking to the page ----
    def run_async(self, body, *args):
        """Runs `body` (an async function body) in the page; `args` are its
        arguments; resolves with its value, or {"__threw": ...} describing what
        it threw (with the thrown value's type)."""
        script = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);"
            "(async (...args) => {" + body + "})(...args).then(done, (e) => done({__threw: {"
            "type: typeof e, isError: e instanceof Error, message: typeof e === 'string' ? e : String(e && e.message)}}));")
        return self.driver.execute_async_script(script, *args)

    def post_raw(self, text):
        """Posts one raw message to the shell's "ipc" handler; returns the reply text."""
        return self.run_async("return await window.webkit.messageHandlers.ipc.postMessage(args[0]);", text)

    def call(self, cmd, args=None):
        """The shell's reply to one command call, as a dict {"ok": ..., ...}."""
        return json.loads(self.post_raw(json.dumps({"cmd": cmd, "args": args or {}})))

    def invoke(self, cmd, args=None):
        """Calls a command from the page; returns its value or raises CommandRejected."""
        reply = self.call(cmd, args)
        if reply.get("ok") is True:
            return reply.get("value")
        raise CommandRejected(reply.get("error"))

    def emit(self, event, payload=None):
        """Makes the back end emit an event (the shell's test-only hook, --automation only)."""
        return self.invoke("plugin:automation|emit", {"event": event, "payload": payload})

    def screenshot(self, name):
        os.makedirs(self.output_dir, exist_ok=True)
        path = os.path.join(self.output_dir, name if name.endswith(".png") else name + ".png")
        self.driver.save_screenshot(path)
        return path
