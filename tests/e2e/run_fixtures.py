"""Fixtures for runs started from the window: pages served on 127.0.0.1 and
projects whose canvas is stored as the editor stores it."""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

from selenium.webdriver.support.ui import WebDriverWait

from quenvart_e2e import REPO, BoundProcess, QuenvartApp

CATEGORY = {"take-screenshot": "output", "end": "output", "set-proxy": "input"}


class Site:
    """Pages on 127.0.0.1 (path -> HTML text), and a gate the test opens:
    GET /gate-state answers "open" once gate_open is set, else "closed"."""

    def __init__(self, pages):
        self.gate_open = threading.Event()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/gate-state":
                    body, kind = ("open" if site.gate_open.is_set() else "closed").encode(), "text/plain"
                elif self.path in pages:
                    body, kind = pages[self.path].encode("utf-8"), "text/html; charset=utf-8"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def url(self, path):
        return self.base + path

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def block(block_id, title, config, x=0, y=0):
    """A canvas block; `config` is stored as JSON text (a text is stored as it is)."""
    kind = block_id.rsplit("-", 1)[0]
    return {"block_id": block_id, "block_type": CATEGORY.get(kind, "process"), "title": title,
            "description": "", "position_x": x, "position_y": y,
            "config": config if isinstance(config, str) else json.dumps(config)}


def link(from_id, to_id, connector="right"):
    return (from_id, connector, to_id)


def make_project(app, name, blocks, links):
    """Creates a project with this canvas through the store's commands; returns its id."""
    project = app.invoke("create_project", {"request": {"name": name, "color": "bg-[#4589ff]"}})
    pid = project["id"]
    now = "2026-01-10T12:00:00Z"
    rows = [dict(b, id="%s-%s-db" % (pid, b["block_id"]), project_id=pid, created_at=now, updated_at=now)
            for b in blocks]
    conns = [{"id": "conn-%s-%d" % (pid, i), "project_id": pid, "from_block_id": f, "from_connector_id": c,
              "to_block_id": t, "to_connector_id": "left", "created_at": now}
             for i, (f, c, t) in enumerate(links)]
    app.invoke("save_project_canvas", {"projectId": pid, "blocks": rows, "connections": conns})
    return pid


class Standin:
    """The loopback stand-in of the Chrome for Testing endpoint, from which
    the program installs the distribution's chromedriver."""

    def __init__(self):
        binary = os.environ.get("QUENVART_CFT_STANDIN") or os.path.join(
            REPO, "build", "tools", "cft_standin", "cft_standin")
        self.folder = tempfile.mkdtemp(prefix="quenvart-standin-")
        port_file = os.path.join(self.folder, "port")
        self.proc = BoundProcess([binary, "--port-file", port_file],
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
        self.base_url = "http://127.0.0.1:" + port.split()[0]

    def stop(self):
        self.proc.end()
        shutil.rmtree(self.folder, ignore_errors=True)


def reload_main_view(app):
    """Reloads the page and waits for the main view (its header)."""
    app.driver.refresh()
    app.wait_for_page()
    WebDriverWait(app.driver, app.timeout, poll_frequency=0.1).until(
        lambda d: d.execute_script("return !!document.querySelector('header h1');"))


def ready_app(standin, **options):
    """The program started with its driver installed from the stand-in (as the
    setup wizard installs it) and the main view shown; runs headless."""
    os.environ["QUENVART_CFT_BASE_URL"] = standin.base_url
    app = QuenvartApp(**options).start()
    try:
        if app.invoke("download_chromedriver_for_chrome") is not True:
            raise RuntimeError("the driver was not installed")
        app.driver.execute_script("window.localStorage.setItem('browser.headless', 'true');")
        reload_main_view(app)
    except Exception:
        app.cleanup()
        raise
    return app
