"""Fixtures for runs started from the window: pages served on 127.0.0.1 and
projects whose canvas is stored as the editor stores it."""

import json
import os
import threading

from quenvart_e2e import CftStandin, LoopbackServer, QuenvartApp

CATEGORY = {"take-screenshot": "output", "end": "output", "set-proxy": "input"}


class Site:
    """Pages on 127.0.0.1 (path -> HTML text), and a gate the test opens:
    GET /gate-state answers "open" once gate_open is set, else "closed"."""

    def __init__(self, pages):
        self.gate_open = threading.Event()
        site = self

        def answer(request):
            if request.path == "/gate-state":
                return ("open" if site.gate_open.is_set() else "closed").encode(), "text/plain"
            if request.path in pages:
                return pages[request.path].encode("utf-8"), "text/html; charset=utf-8"
            request.send_error(404)
            return None

        self.http = LoopbackServer(answer, headers=[("Cache-Control", "no-store")])
        self.base = self.http.base_url

    def url(self, path):
        return self.base + path

    def stop(self):
        self.http.stop()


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


class Standin(CftStandin):
    """The loopback stand-in of the Chrome for Testing endpoint, started at once."""

    def __init__(self):
        super().__init__()
        self.start()


def reload_main_view(app):
    """Reloads the page and waits for the main view (its header)."""
    app.reload_main_view()


def ready_app(standin, **options):
    """The program started with its driver installed from the stand-in (as the
    setup wizard installs it) and the main view shown; runs headless."""
    os.environ["QUENVART_CFT_BASE_URL"] = standin.base_url
    app = QuenvartApp(**options).start()
    try:
        app.driver.execute_script("window.localStorage.setItem('browser.headless', 'true');")
        app.pass_gate()
    except Exception:
        app.cleanup()
        raise
    return app
