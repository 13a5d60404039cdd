"""Drives the real Quenvart window through WebKitWebDriver.

    from quenvart_e2e import QuenvartApp

    with QuenvartApp() as app:           # a fresh HOME / XDG_DATA_HOME in a temp folder
        app.invoke("greet", {"name": "x"})   # a command call from the page
        app.screenshot("greeting")           # test-output/greeting.png

The program is started with --automation by WebKitWebDriver; without a display
the harness starts an Xvfb of its own. Reuse one data folder across starts
with QuenvartApp(home=earlier_app.home). Run with /usr/bin/python3 (Debian's
python3-selenium).

The program starts at its start-up gate, which opens the main view only once
a matching ChromeDriver is installed. Driver downloads go to a loopback
stand-in of the Chrome for Testing endpoint (one per test process, started on
first use) unless QUENVART_CFT_BASE_URL names another endpoint. Tests that
want the main view right away call app.pass_gate() after start: it presses
the setup wizard's download button, which installs the driver from the
stand-in, and waits for the main view.

Environment: QUENVART_BINARY (the built program), QUENVART_TEST_OUTPUT
(screenshot folder, default <repo>/test-output), QUENVART_WEBDRIVER
(default /usr/bin/WebKitWebDriver), QUENVART_CFT_STANDIN (the stand-in,
default <repo>/build/tools/cft_standin/cft_standin).
"""

import atexit
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import (ElementClickInterceptedException, ElementNotInteractableException,
                                        StaleElementReferenceException, WebDriverException)
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ORIGIN = "quenvart://localhost"


class CommandRejected(Exception):
    """A command call that the shell answered with {"ok": false, "error": ...}."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def live_processes():
    """(pid, program name, parent pid, process group) of every live process
    (zombies left out)."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0]).decode(errors="replace")
        except (OSError, IndexError):
            continue
        if fields[0] != "Z":
            yield int(name), program, int(fields[1]), int(fields[2])


class ProcessFacts:
    """One process as /proc shows it: its short name, state, parent, process
    group, start time (clock ticks since boot), command line and user."""

    def __init__(self, pid):
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            self.args = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
        self.pid = pid
        self.name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        self.state, self.ppid, self.group, self.start_time = fields[0], int(fields[1]), int(fields[2]), int(fields[19])
        self.uid = os.stat("/proc/%d" % pid).st_uid


def signal_if(pid, sig, ours):
    """Sends `sig` to process `pid` only while it runs under our user and
    `ours(facts)` holds for it (a ProcessFacts). The process is pinned by a
    pidfd first and only then looked at, so that a process that ended after
    it was picked, and whatever took its id, gets nothing. Whether the signal
    went out."""
    try:
        handle = os.pidfd_open(pid)
    except OSError:
        return False
    try:
        facts = ProcessFacts(pid)
        if facts.state in ("Z", "X") or facts.uid != os.geteuid() or not ours(facts):
            return False
        signal.pidfd_send_signal(handle, sig)
        return True
    except (OSError, ValueError, IndexError):
        return False
    finally:
        os.close(handle)


def signal_child_of(parent, pid, sig):
    """signal_if for a process that must still be the child of `parent`."""
    return signal_if(pid, sig, lambda f: f.ppid == parent)


def _guard_group(group):
    """Forks a guard that joins the process group `group` and kills it once
    the returned pipe end is closed: by end_group(), or by the kernel when this
    test process ends in any way (a crash, a kill, a timeout of the runner).
    Returns (pipe write end, guard pid)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            # Only SIGKILL ends the guard before it has done its work; it keeps
            # nothing open but its end of the pipe.
            signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
            os.dup2(r, 0)
            os.closerange(1, os.sysconf("SC_OPEN_MAX"))
            try:
                os.setpgid(0, group)
            except OSError:
                os._exit(0)
            while True:
                try:
                    if not os.read(0, 1):
                        break
                except InterruptedError:
                    continue
                except OSError:
                    break
            os.killpg(group, signal.SIGKILL)
        finally:
            os._exit(0)
    os.close(r)
    return w, pid


class BoundProcess:
    """A child in a process group of its own that does not outlive the test:
    the group (the child and whatever it starts) is killed by end(), and by
    its guard when the test process ends without calling it."""

    def __init__(self, argv, **popen_args):
        self.proc = subprocess.Popen(argv, process_group=0, **popen_args)
        self._guard = _guard_group(self.proc.pid)

    @property
    def pid(self):
        return self.proc.pid

    def poll(self):
        return self.proc.poll()

    def _others_in_group(self):
        """(pid, program name) of the group's live processes other than the
        child and the guard."""
        own = (self.proc.pid, self._guard[1])
        return [(pid, program) for pid, program, _, group in live_processes()
                if group == self.proc.pid and pid not in own]

    def end(self, grace=30, settle=()):
        """Asks the child to stop (SIGTERM) and gives it `grace` seconds to end,
        and as long again to the group's programs named in `settle` (a program
        closing its window still saves its data); then kills what is left of
        the group, such as helpers that would never end on their own."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        if self._guard:
            deadline = time.time() + grace
            while settle and time.time() < deadline and any(p in settle for _, p in self._others_in_group()):
                time.sleep(0.1)
            # Asked first, so that a helper can end what it started outside
            # the group (dbus-launch ends its bus); then killed by the guard.
            if self._others_in_group():
                try:
                    os.killpg(self.proc.pid, signal.SIGTERM)
                except OSError:
                    pass
                deadline = time.time() + 5
                while self._others_in_group() and time.time() < deadline:
                    time.sleep(0.1)
            fd, guard = self._guard
            self._guard = None
            os.close(fd)
            os.waitpid(guard, 0)
        self.proc.wait()


class LoopbackServer:
    """A threaded HTTP server on 127.0.0.1 for the tests' pages and endpoints.
    `answer(request)` gives (body bytes, content type) for a 200 answer, or
    None once it has dealt with the request itself (an error, a dropped
    connection); `headers` are sent with every 200 answer."""

    def __init__(self, answer, headers=()):
        extra = tuple(headers)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                got = answer(self)
                if got is None:
                    return
                body, kind = got
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base_url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Xvfb:
    """A virtual screen for machines without a display."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = BoundProcess(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.end()


# A picture of the X screen, or of one rectangle of it (x y width height).
_GRAB_SCREEN = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
x, y, w, h = (int(v) for v in sys.argv[2:6]) if len(sys.argv) > 5 else (0, 0, root.get_width(), root.get_height())
x, y = max(0, x), max(0, y)
w, h = min(w, root.get_width() - x), min(h, root.get_height() - y)
Gdk.pixbuf_get_from_window(root, x, y, w, h).savev(sys.argv[1], "png", [], [])
"""


class CftStandin:
    """The loopback stand-in of the Chrome for Testing endpoint: it lists the
    distribution's chromedriver under its own version and serves it zipped."""

    def __init__(self, binary=None):
        self.binary = binary or os.environ.get("QUENVART_CFT_STANDIN") or os.path.join(
            REPO, "build", "tools", "cft_standin", "cft_standin")
        self.proc = None
        self.base_url = None

    def start(self):
        folder = tempfile.mkdtemp(prefix="quenvart-standin-")
        port_file = os.path.join(folder, "port")
        self.proc = BoundProcess([self.binary, "--port-file", port_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The limit only stops a stand-in that never comes up.
        deadline = time.time() + 120
        port = ""
        while not port:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    text = f.read()
                port = text.strip() if text.endswith("\n") else ""
            if not port:
                if time.time() > deadline or self.proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("the Chrome for Testing stand-in did not start")
                time.sleep(0.05)
        shutil.rmtree(folder, ignore_errors=True)
        self.base_url = "http://127.0.0.1:" + port.split()[0]
        return self

    def stop(self):
        if self.proc is not None:
            self.proc.end()
            self.proc = None


_shared_standin = None


def shared_standin():
    """One stand-in for the whole test process, stopped when it ends."""
    global _shared_standin
    if _shared_standin is None:
        _shared_standin = CftStandin().start()
        atexit.register(_shared_standin.stop)
    return _shared_standin


def cft_base_url():
    """The endpoint the program is started with: the given one, else the stand-in's."""
    return os.environ.get("QUENVART_CFT_BASE_URL") or shared_standin().base_url


class QuenvartApp:
    # `timeout` bounds a page script and the page's first render: it only stops
    # a test that would hang, since a loaded machine can be slow at both.
    # `env`: settings for the program beside the harness's own.
    def __init__(self, home=None, binary=None, output_dir=None, timeout=180, env=None):
        self.binary = binary or os.environ.get("QUENVART_BINARY") or os.path.join(REPO, "build", "src", "quenvart")
        self.output_dir = output_dir or os.environ.get("QUENVART_TEST_OUTPUT") or os.path.join(REPO, "test-output")
        self.webdriver_path = os.environ.get("QUENVART_WEBDRIVER", "/usr/bin/WebKitWebDriver")
        self.timeout = timeout
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="quenvart-e2e-")
        self.data_home = os.path.join(self.home, "data")
        self.env = dict(env or {})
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
        # Never the public endpoint: tests talk to 127.0.0.1 only.
        env["QUENVART_CFT_BASE_URL"] = cft_base_url()
        env.update(self.env)
        self.display = env["DISPLAY"]
        port = _free_port()
        self.log_path = os.path.join(self.home, "webdriver.log")
        self._log = open(self.log_path, "ab")
        # The program that WebKitWebDriver starts, and what that starts, stay
        # in the driver's group and end with it.
        self._wd_proc = BoundProcess([self.webdriver_path, "--port=%d" % port], env=env,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        url = "http://127.0.0.1:%d" % port
        # Only stops a driver that never comes up.
        deadline = time.time() + 120
        while True:
            try:
                urllib.request.urlopen(url + "/status", timeout=1).read()
                break
            except Exception:
                if time.time() > deadline or self._wd_proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("WebKitWebDriver did not start; see " + self.log_path)
                time.sleep(0.05)
        # One WebDriver command that never answers (a screenshot waiting for
        # a frame, say) fails its test instead of holding it until the
        # runner's limit.
        RemoteConnection.set_timeout(self.timeout + 120)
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

    def main_view_shown(self):
        """Whether the start-up gate has opened the main view (its header)."""
        return bool(self.driver.execute_script("return !!document.querySelector('header h1');"))

    def wait_for_main_view(self, timeout=None):
        WebDriverWait(self.driver, timeout or self.timeout, poll_frequency=0.1).until(
            lambda d: self.main_view_shown())

    def pass_gate(self, timeout=180):
        """Goes through the start-up gate as a user does: in the setup wizard,
        presses the driver download (the driver comes from the endpoint) or,
        when the wizard finds all in order, "Continue to Application"; then
        waits for the main view. The gate then also starts the driver service.
        Returns self."""
        labels = ("Download ChromeDriver", "Update ChromeDriver", "Continue to Application")

        def step(d):
            if self.main_view_shown():
                return "main"
            for b in d.find_elements(By.CSS_SELECTOR, "[role=dialog] button"):
                try:
                    # The element's text as the page reads it (the driver's own reading is empty here).
                    if d.execute_script("return arguments[0].innerText.trim();", b) in labels and b.is_enabled():
                        b.click()
                        return "pressed"
                except (StaleElementReferenceException, ElementNotInteractableException,
                        ElementClickInterceptedException):
                    pass
            return False
        if WebDriverWait(self.driver, timeout, poll_frequency=0.2).until(step) == "pressed":
            self.wait_for_main_view(timeout)
        return self

    def reload_main_view(self):
        """Reloads the page and waits for the main view. Returns self."""
        self.driver.refresh()
        self.wait_for_page()
        self.wait_for_main_view()
        return self

    def stop(self):
        """Ends the session (the window closes and the program ends)."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self._wd_proc is not None:
            # The program and the web process that writes its storage finish
            # their work before the rest of the group is ended.
            self._wd_proc.end(settle=(os.path.basename(self.binary), "WebKitNetworkProcess"))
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

    # ---- the shell's own GTK windows ----
    def xdotool(self, *args, timeout=30):
        """Runs xdotool on the program's display; returns its output."""
        return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, check=True, timeout=timeout).stdout

    def pick_folder(self, title, path, answered, timeout=30):
        """Chooses `path` in the GTK folder panel titled `title`, as a user
        would: home folder, the location field (ctrl+L), the path, Enter.
        `answered()` tells when the page has the answer; the keys are sent
        again while it has not (a panel still being drawn can miss them)."""
        window = self.xdotool("search", "--sync", "--name", "^%s$" % title).split()[0]
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self._window_exists(window):
                self.xdotool("windowfocus", "--sync", window)
                # Pacing only: the panel redraws after each of these keys.
                for keys in ("alt+Home", "ctrl+l", "ctrl+a"):
                    self.xdotool("key", "--clearmodifiers", keys)
                    time.sleep(0.3)
                self.xdotool("type", "--delay", "10", path)
                self.xdotool("key", "--clearmodifiers", "Return")
            end = min(deadline, time.time() + 5)
            while time.time() < end:
                if answered():
                    return
                time.sleep(0.1)
        self.screenshot_screen("folder-panel-failed")
        raise AssertionError("the folder panel %r did not take %s" % (title, path))

    def _window_exists(self, window):
        try:
            self.xdotool("getwindowname", window, timeout=10)
            return True
        except subprocess.CalledProcessError:
            return False

    def _grab(self, path, rect=()):
        subprocess.run(["/usr/bin/python3", "-c", _GRAB_SCREEN, path] + [str(v) for v in rect],
                       env=dict(os.environ, DISPLAY=self.display), timeout=60, check=False)

    def screenshot_screen(self, name):
        """The whole screen, the shell's own GTK windows included."""
        os.makedirs(self.output_dir, exist_ok=True)
        path = os.path.join(self.output_dir, name + ".png")
        self._grab(path)
        return path

    def screenshot(self, name):
        """The program's window as it is on the screen. Taken from the X
        screen, not by WebDriver: on the plain rendering path WebKitGTK never
        finishes a snapshot of a page that does not repaint."""
        os.makedirs(self.output_dir, exist_ok=True)
        path = os.path.join(self.output_dir, name if name.endswith(".png") else name + ".png")
        r = self.driver.get_window_rect()
        self._grab(path, (r["x"], r["y"], r["width"], r["height"]))
        return path


def xpath_text(text):
    """An XPath string literal for any text (quotes included)."""
    if "'" not in text:
        return "'%s'" % text
    return "concat('" + "', \"'\", '".join(text.split("'")) + "')"


class PageSteps:
    """Steps of a journey through the page, for a test case that sets
    `self.app` (a QuenvartApp) and `self.d` (its driver); `shots` prefixes its
    screenshot names."""

    shots = "journey"

    # The limit only stops a test that would hang: a loaded machine can be
    # slow to render.
    def wait_for(self, predicate, what, timeout=60):
        def check(_):
            try:
                return predicate()
            except (StaleElementReferenceException, WebDriverException):
                return False
        try:
            return WebDriverWait(self.d, timeout, poll_frequency=0.1).until(check)
        except Exception:
            self.app.screenshot(self.shots + "-failed")
            raise AssertionError("timed out waiting for " + what)

    def shot(self, name):
        # Fonts and images first, so the picture shows the page as a user sees it.
        self.wait_for(lambda: self.d.execute_script(
            "return document.fonts.status === 'loaded' && "
            "Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0);"), "fonts and images")
        time.sleep(0.25)
        self.app.screenshot("%s-%s" % (self.shots, name))

    def visible(self, xpath):
        return [e for e in self.d.find_elements(By.XPATH, xpath) if e.is_displayed()]

    def click(self, xpath, what=None):
        # Retried while something (a closing dialog's backdrop) is still in the way.
        def attempt():
            found = self.visible(xpath)
            if not found:
                return False
            found[0].click()
            return True
        self.wait_for(attempt, what or xpath)

    def button(self, label):
        self.click("//button[normalize-space(.)=%s]" % xpath_text(label), "button " + label)

    def dialog(self):
        return self.wait_for(lambda: (self.visible("//*[@role='dialog' or @role='alertdialog']") or [None])[0], "a dialog")

    def dialog_closed(self):
        self.wait_for(lambda: not self.visible("//*[@role='dialog' or @role='alertdialog']"), "the dialog to close")
