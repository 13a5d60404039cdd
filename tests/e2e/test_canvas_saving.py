"""A change on the canvas is kept when the user leaves it at once, in the real
window against the real store: a block added in the same moment as another
project is opened is stored in its own project and is there on coming back,
and a block added just before the window closes (the view's close, and the
window's close button) is there after a restart. The canvas saves a change
two seconds after it; each step here leaves it far less than that."""

import ctypes
import ctypes.util
import os
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from quenvart_e2e import PageSteps, QuenvartApp, live_processes, xpath_text

SHOTS = "canvas-saving"

BLOCK_IDS = "return [...document.querySelectorAll('[data-testid=canvas-block]')].map((el) => el.dataset.blockId);"

# Clicks, in one go (one task of the page, so no timer of the page runs in
# between), the palette entry arguments[0] and then, when given, the
# sidebar row of project arguments[1] or the window's own close.
ADD_THEN = r"""
const pick = (xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
pick("//*[@data-testid='block-palette']//button[.//span[normalize-space(.)=" + arguments[0] + "]]").click();
if (arguments[1]) pick("//li[.//button[@aria-label=" + arguments[1] + "]]/button[1]").click();
if (arguments[2]) window.close();
"""


def _x11_close(display, window):
    """Sends the window manager's close request (WM_DELETE_WINDOW) to a window,
    as its close button does."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display)
    try:
        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        if not x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)


def _running(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class CanvasSavingTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    def start(self, home=None):
        app = QuenvartApp(home=home).start()
        self.addCleanup(app.cleanup if home is None else app.stop)
        if home is None:
            app.pass_gate()
        self.app, self.d = app, app.driver
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=flow-editor]"), "the editor")
        return app

    def header(self):
        return self.d.find_element(By.CSS_SELECTOR, "header h1").get_attribute("textContent")

    def block_ids(self):
        return self.d.execute_script(BLOCK_IDS)

    def stored_ids(self, project_id):
        return [b["block_id"] for b in self.app.invoke("get_project_with_details", {"id": project_id})["blocks"]]

    def create(self, name):
        return self.app.invoke("create_project", {"request": {"name": name, "color": "bg-[#4589ff]"}})

    def store_canvas(self, project_id, block_id):
        now = "2026-01-01T00:00:00.000Z"
        self.app.invoke("save_project_canvas", {"projectId": project_id, "connections": [], "blocks": [{
            "id": "row-" + block_id, "project_id": project_id, "block_id": block_id, "block_type": "process",
            "title": "Sleep", "description": "Wait", "position_x": 40.0, "position_y": 60.0,
            "config": '{"duration":1}', "created_at": now, "updated_at": now}]})

    def open_page_on(self, name):
        self.d.refresh()
        self.app.wait_for_page()
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=flow-editor]"), "the editor")
        self.select(name)

    def select(self, name):
        self.click("//li[.//button[@aria-label=%s]]/button[1]" % xpath_text("Project actions for " + name), "row " + name)
        self.wait_for(lambda: self.header() == name, name + " to be active")

    def test_a_block_added_as_another_project_opens_is_stored_in_its_own(self):
        self.start()
        alpha = self.create("Alpha")
        beta = self.create("Beta")
        self.store_canvas(beta["id"], "sleep-1")
        self.open_page_on("Beta")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Beta's canvas")
        self.select("Alpha")
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=canvas-empty]"), "Alpha's empty canvas")

        self.d.execute_script(ADD_THEN, xpath_text("Navigate"), xpath_text("Project actions for Beta"), False)
        self.wait_for(lambda: self.header() == "Beta" and self.block_ids() == ["sleep-1"], "Beta's canvas again")
        self.shot("01-switched")
        self.wait_for(lambda: len(self.stored_ids(alpha["id"])) == 1, "Alpha's new block in the store", timeout=30)
        added = self.stored_ids(alpha["id"])
        self.assertRegex(added[0], r"^navigate-\d+$")
        self.assertEqual(self.stored_ids(beta["id"]), ["sleep-1"])

        self.select("Alpha")
        self.wait_for(lambda: self.block_ids() == added, "Alpha's canvas with its block")
        self.shot("02-back")

    def close_right_after_adding(self, how):
        """Adds an End block and closes the window in the same moment; returns
        the block ids the page showed before, once the program has ended."""
        before = self.block_ids()
        program = [pid for pid, name, parent, _ in live_processes()
                   if parent == self.app._wd_proc.pid and name == "quenvart"]
        self.assertEqual(len(program), 1)
        if how == "view":
            try:
                self.d.execute_script(ADD_THEN, xpath_text("End"), None, True)
            except WebDriverException:
                pass  # the window may be gone before the script's answer
        else:
            window = self.app.xdotool("search", "--onlyvisible", "--pid", str(program[0]), "--name", "^Quenvart$").split()[0]
            self.d.execute_script(ADD_THEN, xpath_text("End"), None, False)
            _x11_close(self.app.display, int(window))
        deadline = time.time() + 60
        while time.time() < deadline and _running(program[0]):
            time.sleep(0.1)
        self.assertFalse(_running(program[0]), "the program still runs after its window was closed (%s)" % how)
        return before

    def test_a_block_added_just_before_the_window_closes_is_there_after_a_restart(self):
        self.start()
        home = self.app.home
        project = self.create("Gamma")
        self.store_canvas(project["id"], "sleep-1")
        self.open_page_on("Gamma")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Gamma's canvas")
        expected = ["sleep-1"]
        for how in ("view", "close button"):
            with self.subTest(how=how):
                before = self.close_right_after_adding(how)
                self.assertEqual(before, expected)
                self.app.stop()
                self.start(home=home)
                self.wait_for(lambda: self.header() == "Gamma", "Gamma to be active after the restart")
                self.wait_for(lambda: len(self.block_ids()) == len(expected) + 1, "the canvas after the restart")
                ids = self.block_ids()
                self.assertEqual(ids[:-1], expected)
                self.assertRegex(ids[-1], r"^end-\d+$")
                self.assertEqual(self.stored_ids(project["id"]), ids)
                expected = ids
        self.shot("03-restarted")


if __name__ == "__main__":
    unittest.main(verbosity=2)
