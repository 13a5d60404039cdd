"""A change on the canvas is kept when the user leaves it at once, in the real
window against the real store: a block added in the same moment as another
project is opened is stored in its own project and is there on coming back,
and a block added just before the window closes (the view's close, and the
window's close button) is there after a restart. The canvas saves a change
two seconds after it; each step here leaves it far less than that.
Also: a block added while a project's canvas is still being read (the read
slowed in the page) is refused on screen, never shown and then dropped; a
save that fails before the canvas is read again keeps the canvas and says
so; a drag move still waiting for its display frame is stored on close, and
one made while the canvas is read again stays and is stored."""

import ctypes
import ctypes.util
import signal
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from quenvart_e2e import PageSteps, QuenvartApp, live_processes, signal_child_of, xpath_text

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


# Slows the page's reads of a project's details by arguments[0] ms, or makes
# its canvas saves fail with arguments[1] as the store's message (the
# transport's own answer text); arguments[2] undoes both.
SHAPE_IPC = r"""
const ipc = window.webkit.messageHandlers.ipc;
// The handler's script objects keep what is set on them only while something
// holds them: the page's own lookups must find these.
window.__heldHandlers = [window.webkit, window.webkit.messageHandlers, ipc];
if (!ipc.__original) ipc.__original = ipc.postMessage.bind(ipc);
const original = ipc.__original;
if (arguments[2]) { ipc.postMessage = original; return; }
const delay = arguments[0], failure = arguments[1];
ipc.postMessage = (text) => {
  const cmd = JSON.parse(text).cmd;
  if (failure && cmd === "save_project_canvas") return Promise.resolve(JSON.stringify({ok: false, error: failure}));
  const answer = original(text);
  if (delay && cmd === "get_project_with_details") return answer.then((v) => new Promise((r) => setTimeout(() => r(v), delay)));
  return answer;
};
"""

# Answers the page's canvas saves only after arguments[0] ms; the save itself
# reaches the store at once.
SLOW_SAVE_ANSWERS = r"""
const ipc = window.webkit.messageHandlers.ipc;
window.__heldHandlers = [window.webkit, window.webkit.messageHandlers, ipc];  // found by the page's own lookups
const original = ipc.postMessage.bind(ipc);
const delay = arguments[0];
ipc.postMessage = (text) => {
  const answer = original(text);
  if (JSON.parse(text).cmd !== "save_project_canvas") return answer;
  return answer.then((v) => new Promise((r) => setTimeout(() => r(v), delay)));
};
"""

NOTICE = "const n = document.querySelector('[data-testid=canvas-notice]'); return n ? n.textContent : null;"

# A drag of block arguments[0] by arguments[1] pixels to the right, with the
# window drawing no frames (as a hidden window does), then the window's close.
DRAG_THEN_CLOSE = r"""
window.requestAnimationFrame = () => 0;
const el = document.querySelector('[data-testid=canvas-block][data-block-id="' + arguments[0] + '"]');
const r = el.getBoundingClientRect();
const at = (dx) => ({bubbles: true, pointerId: 7, button: 0, isPrimary: true, clientX: r.left + 80 + dx, clientY: r.top + 30});
el.dispatchEvent(new PointerEvent("pointerdown", at(0)));
el.dispatchEvent(new PointerEvent("pointermove", at(arguments[1])));
window.close();
"""

# A whole drag of block arguments[0] by arguments[1] pixels to the right with
# the window drawing no frames, so the move still waits for its frame when
# the page next hears from the store; arguments[2] lets frames come again.
DRAG_WITHOUT_FRAME = r"""
if (!window.__frames) window.__frames = window.requestAnimationFrame;
if (arguments[2]) { window.requestAnimationFrame = window.__frames; return; }
window.requestAnimationFrame = () => 0;
const el = document.querySelector('[data-testid=canvas-block][data-block-id="' + arguments[0] + '"]');
const r = el.getBoundingClientRect();
const at = (dx) => ({bubbles: true, pointerId: 8, button: 0, isPrimary: true, clientX: r.left + 80 + dx, clientY: r.top + 30});
el.dispatchEvent(new PointerEvent("pointerdown", at(0)));
el.dispatchEvent(new PointerEvent("pointermove", at(arguments[1])));
el.dispatchEvent(new PointerEvent("pointerup", at(arguments[1])));
"""

# Counts, over what SHAPE_IPC set up, the page's reads of a project's details
# that were sent and those answered.
COUNT_DETAILS_READS = r"""
const ipc = window.webkit.messageHandlers.ipc;
window.__heldHandlers = [window.webkit, window.webkit.messageHandlers, ipc];  // found by the page's own lookups
const shaped = ipc.postMessage;
window.__reads = {sent: 0, answered: 0};
ipc.postMessage = (text) => {
  const answer = shaped(text);
  if (JSON.parse(text).cmd === "get_project_with_details") {
    window.__reads.sent++;
    answer.then(() => window.__reads.answered++, () => window.__reads.answered++);
  }
  return answer;
};
"""

READS = "return window.__reads;"

SHOWN_TRANSFORM = "return document.querySelector('[data-testid=canvas-block][data-block-id=\"' + arguments[0] + '\"]').style.transform;"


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


    def stored_x(self, project_id):
        return {b["block_id"]: b["position_x"] for b in self.app.invoke("get_project_with_details", {"id": project_id})["blocks"]}

    def palette(self, title):
        self.click("//*[@data-testid='block-palette']//button[.//span[normalize-space(.)=%s]]" % xpath_text(title), title)

    def notice(self):
        return self.d.execute_script(NOTICE)

    def test_a_block_added_while_a_canvas_is_read_is_refused_on_screen(self):
        self.start()
        alpha = self.create("Alpha")
        beta = self.create("Beta")
        self.store_canvas(beta["id"], "sleep-1")
        self.open_page_on("Alpha")
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=canvas-empty]"), "Alpha's empty canvas")
        self.d.execute_script(SHAPE_IPC, 3000, None, False)

        self.select("Beta")
        self.palette("Navigate")
        self.assertEqual(self.block_ids(), [], "the block is not shown while Beta's canvas is read")
        self.wait_for(lambda: (self.notice() or "").startswith("The block was not added"), "the refusal on screen")
        self.assertIn('The canvas of "Beta" is still being read', self.notice())
        self.shot("04-refused-while-read")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Beta's canvas once read")
        self.assertIsNone(self.notice())
        self.d.execute_script(SHAPE_IPC, 0, None, True)
        time.sleep(2.5)  # past the write-back of the opened canvas
        self.assertEqual(self.stored_ids(beta["id"]), ["sleep-1"])
        self.assertEqual(self.stored_ids(alpha["id"]), [])

    def test_a_failed_save_before_a_re_read_keeps_the_canvas_and_says_so(self):
        self.start()
        project = self.create("Delta")
        self.store_canvas(project["id"], "sleep-1")
        self.open_page_on("Delta")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Delta's canvas")
        time.sleep(2.5)  # past the write-back of the opened canvas
        self.d.execute_script(SHAPE_IPC, 0, "database or disk is full", False)

        self.palette("End")
        shown = self.block_ids()
        self.assertEqual(len(shown), 2)
        # Renaming the project reads its canvas again, after storing it.
        self.click("//header//button[normalize-space(.)='Edit']", "Edit")
        field = self.wait_for(lambda: self.d.find_element(By.ID, "edit-project-name"), "the name field")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys("Delta Renamed")
        self.click("//button[normalize-space(.)='Save Changes']", "Save Changes")
        self.wait_for(lambda: self.header() == "Delta Renamed", "the new name")
        self.wait_for(lambda: (self.notice() or "").startswith("The canvas could not be saved"), "the failed save on screen")
        self.assertEqual(self.block_ids(), shown)
        self.assertEqual(self.stored_ids(project["id"]), ["sleep-1"])
        self.shot("05-save-failed-kept")

        self.d.execute_script(SHAPE_IPC, 0, None, True)
        self.click("//button[normalize-space(.)='Save']", "Save")
        self.wait_for(lambda: self.stored_ids(project["id"]) == shown, "the canvas stored by Save")
        self.wait_for(lambda: self.notice() is None, "the notice gone after a stored save")

    def test_a_drag_move_waiting_for_its_frame_is_stored_on_close(self):
        self.start()
        home = self.app.home
        project = self.create("Epsilon")
        self.store_canvas(project["id"], "sleep-1")
        self.open_page_on("Epsilon")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Epsilon's canvas")
        time.sleep(2.5)  # past the write-back of the opened canvas
        self.assertEqual(self.stored_x(project["id"]), {"sleep-1": 40.0})
        program = [pid for pid, name, parent, _ in live_processes()
                   if parent == self.app._wd_proc.pid and name == "quenvart"]
        try:
            self.d.execute_script(DRAG_THEN_CLOSE, "sleep-1", 120)
        except WebDriverException:
            pass  # the window may be gone before the script's answer
        deadline = time.time() + 60
        while time.time() < deadline and _running(program[0]):
            time.sleep(0.1)
        self.assertFalse(_running(program[0]), "the program still runs after its window was closed")
        self.app.stop()
        self.start(home=home)
        self.wait_for(lambda: self.header() == "Epsilon", "Epsilon to be active after the restart")
        self.assertEqual(self.stored_x(project["id"]), {"sleep-1": 160.0})

    def test_a_drag_move_made_while_the_canvas_is_read_again_stays_and_is_stored(self):
        """The move waits for its display frame when the details read again
        arrive: the canvas is the newer, stays, and its own save stores it."""
        self.start()
        project = self.create("Eta")
        self.store_canvas(project["id"], "sleep-1")
        self.open_page_on("Eta")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Eta's canvas")
        time.sleep(2.5)  # past the write-back of the opened canvas
        self.assertEqual(self.stored_x(project["id"]), {"sleep-1": 40.0})
        self.d.execute_script(SHAPE_IPC, 6000, None, False)
        self.d.execute_script(COUNT_DETAILS_READS)

        # Renaming the project reads its canvas again (slowed); the drag is
        # made once that read has been sent, before its answer.
        self.click("//header//button[normalize-space(.)='Edit']", "Edit")
        field = self.wait_for(lambda: self.d.find_element(By.ID, "edit-project-name"), "the name field")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys("Eta Renamed")
        self.click("//button[normalize-space(.)='Save Changes']", "Save Changes")
        self.wait_for(lambda: self.d.execute_script(READS)["sent"] == 1, "the canvas read again")
        self.d.execute_script(DRAG_WITHOUT_FRAME, "sleep-1", 37, False)
        self.assertEqual(self.d.execute_script(READS)["answered"], 0, "the drag came after the read's answer")
        self.wait_for(lambda: self.d.execute_script(READS)["answered"] == 1, "the answer of the read", timeout=30)
        self.assertEqual(self.header(), "Eta Renamed")
        self.d.execute_script(DRAG_WITHOUT_FRAME, None, 0, True)
        self.d.execute_script(SHAPE_IPC, 0, None, True)
        time.sleep(2.5)  # past the autosave of the canvas shown
        self.assertEqual(self.d.execute_script(SHOWN_TRANSFORM, "sleep-1"), "translate(77px, 60px)")
        self.assertEqual(self.stored_x(project["id"]), {"sleep-1": 77.0})
        self.assertIsNone(self.notice())
        self.shot("06-drag-during-read-kept")

    def test_a_second_close_during_the_wait_closes_at_once_with_the_change_stored(self):
        """The first close waits for the page, whose save is not answered; a
        second SIGTERM does not wait that out, and the block added just before
        is stored."""
        self.start()
        home = self.app.home
        project = self.create("Zeta")
        self.store_canvas(project["id"], "sleep-1")
        self.open_page_on("Zeta")
        self.wait_for(lambda: self.block_ids() == ["sleep-1"], "Zeta's canvas")
        program = [pid for pid, name, parent, _ in live_processes()
                   if parent == self.app._wd_proc.pid and name == "quenvart"]
        self.assertEqual(len(program), 1)
        self.d.execute_script(SLOW_SAVE_ANSWERS, 120000)
        self.d.execute_script(ADD_THEN, xpath_text("End"), None, False)
        self.assertTrue(signal_child_of(self.app._wd_proc.pid, program[0], signal.SIGTERM))
        time.sleep(0.5)
        self.assertTrue(signal_child_of(self.app._wd_proc.pid, program[0], signal.SIGTERM))
        deadline = time.time() + 60
        while time.time() < deadline and _running(program[0]):
            time.sleep(0.1)
        self.assertFalse(_running(program[0]), "the program still runs after two close requests")
        with open(self.app.log_path, errors="replace") as f:
            self.assertNotIn("the page did not answer within", f.read())
        self.app.stop()
        self.start(home=home)
        self.wait_for(lambda: self.header() == "Zeta", "Zeta to be active after the restart")
        ids = self.stored_ids(project["id"])
        self.assertEqual(ids[0], "sleep-1")
        self.assertRegex(ids[-1], r"^end-\d+$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
