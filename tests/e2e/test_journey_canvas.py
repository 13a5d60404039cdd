"""Drawing a flow on the canvas in the real window, against the real store in a
temporary data folder: blocks added from the palette, dragged apart, the canvas
panned and zoomed, three blocks connected (a condition's true exit among them),
a connection deleted through its menu, the canvas saved, and after a restart
the same blocks, positions, configurations and connections in the same order."""

import re
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from quenvart_e2e import PageSteps, QuenvartApp

SHOTS = "journey-canvas"

# The canvas as the page draws it: blocks in drawing order with their
# positions (from the card's translation), connections in drawing order.
READ_CANVAS = r"""
const blocks = [...document.querySelectorAll('[data-testid=canvas-block]')].map((el) => {
  const m = /translate\(([-\d.e+]+)px, ([-\d.e+]+)px\)/.exec(el.style.transform);
  return {id: el.dataset.blockId, x: Number(m[1]), y: Number(m[2])};
});
const connections = [...document.querySelectorAll('[data-connection-id]')].map((g) => ({
  id: g.dataset.connectionId, tone: g.dataset.tone}));
const layer = document.querySelector('[data-testid=block-layer]');
return {blocks, connections, layer: layer ? layer.style.transform : null};
"""

# The client coordinates of the middle of a connection's line: its canvas
# point, placed by the vector layer's drawn box (which carries pan and zoom).
LINE_MIDDLE = """
const path = document.querySelector('[data-connection-id="' + arguments[0] + '"][data-testid=connection-hit]');
const p = path.getPointAtLength(path.getTotalLength() / 2);
const svg = path.ownerSVGElement.getBoundingClientRect();
const scale = svg.width / path.ownerSVGElement.width.baseVal.value;
return [svg.left + p.x * scale, svg.top + p.y * scale];
"""


class CanvasJourneyTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    def setUp(self):
        self.app = QuenvartApp().start()
        self.addCleanup(self.app.cleanup)
        self.app.pass_gate()
        self.use(self.app)

    # ---- helpers ----
    def use(self, app):
        self.app, self.d = app, app.driver
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=flow-editor]"), "the editor")

    def canvas(self):
        return self.d.execute_script(READ_CANVAS)

    def block_ids(self):
        return [b["id"] for b in self.canvas()["blocks"]]

    def block(self, block_id):
        return self.d.find_element(By.CSS_SELECTOR, '[data-block-id="%s"]' % block_id)

    def connector(self, block_id, connector_id):
        return self.d.find_element(By.CSS_SELECTOR, '[data-block-id="%s"] [data-connector="%s"]' % (block_id, connector_id))

    def pending_from(self, block_id, connector_id):
        """Whether the pending connection starts at this connector (drawn blue)."""
        return self.connector(block_id, connector_id).get_attribute("data-look") == "active"

    def palette(self, title):
        self.d.find_element(By.XPATH, "//*[@data-testid='block-palette']//button[.//span[normalize-space(.)='%s']]" % title).click()

    def area_rect(self):
        return self.d.execute_script(
            "const r = document.querySelector('[data-testid=canvas-area]').getBoundingClientRect();"
            "return {left: r.left, top: r.top, width: r.width, height: r.height};")

    def drag_block(self, block_id, dx, dy, steps=8, grab=(0, 0)):
        """Drags a block by (dx, dy) screen pixels, holding it at `grab` from its centre."""
        chain = ActionChains(self.d).move_to_element_with_offset(self.block(block_id), *grab).click_and_hold()
        done_x = done_y = 0
        for i in range(1, steps + 1):
            to_x, to_y = round(dx * i / steps), round(dy * i / steps)
            chain.move_by_offset(to_x - done_x, to_y - done_y)
            done_x, done_y = to_x, to_y
        chain.release().perform()

    def press_at(self, x, y):
        """Mouse down at client coordinates; returns the builder to go on with."""
        builder = ActionBuilder(self.d)
        builder.pointer_action.move_to_location(int(x), int(y))
        builder.pointer_action.pointer_down()
        return builder

    def click_at(self, x, y):
        builder = ActionBuilder(self.d)
        builder.pointer_action.move_to_location(int(x), int(y))
        builder.pointer_action.click()
        builder.perform()

    def stored(self, project_id):
        details = self.app.invoke("get_project_with_details", {"id": project_id})
        blocks = [(b["block_id"], b["block_type"], b["title"], b["position_x"], b["position_y"], b["config"]) for b in details["blocks"]]
        connections = [(c["id"], c["from_block_id"], c["from_connector_id"], c["to_block_id"], c["to_connector_id"])
                       for c in details["connections"]]
        return blocks, connections

    # ---- the journey ----
    def test_canvas_journey(self):
        # A project to draw in.
        project = self.app.invoke("create_project", {"request": {
            "name": "Price Watch", "color": "bg-[#4589ff]"}})
        self.d.refresh()
        self.app.wait_for_page()
        self.wait_for(lambda: self.d.find_element(By.TAG_NAME, "h1").get_attribute("textContent") == "Price Watch", "the project")
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=canvas-empty]"), "the empty canvas")
        self.assertEqual(len(self.d.find_elements(By.CSS_SELECTOR, "[data-palette-kind]")), 25)
        self.shot("01-empty")

        # Four blocks from the palette: they land on one spot, each on top.
        for title in ["Navigate", "Element Exists", "Extract Text", "End"]:
            self.palette(title)
        ids = self.block_ids()
        self.assertEqual([re.sub(r"-\d+$", "", i) for i in ids], ["navigate", "element-exists", "extract-text", "end"])
        nav, cond, extract, end = ids
        start = self.canvas()["blocks"]
        area = self.area_rect()
        self.assertEqual({(b["x"], b["y"]) for b in start}, {(area["width"] / 2 - 44, area["height"] / 2 - 50)})
        self.shot("02-added")

        # Drag them apart, the top one first; the navigate block, now under
        # the condition's right half, is held by its right end.
        x0, y0 = start[0]["x"], start[0]["y"]
        moves = [(end, 230, 200, (0, 0)), (extract, 230, -180, (0, 0)), (cond, -60, 0, (0, 0)), (nav, -320, 0, (70, 0))]
        for block_id, dx, dy, grab in moves:
            self.drag_block(block_id, dx, dy, grab=grab)
        self.wait_for(lambda: {b["id"]: (b["x"], b["y"]) for b in self.canvas()["blocks"]}[nav] != (x0, y0), "the drags")
        placed = {b["id"]: (b["x"], b["y"]) for b in self.canvas()["blocks"]}
        for block_id, dx, dy, _ in moves:
            self.assertAlmostEqual(placed[block_id][0], x0 + dx, delta=2)
            self.assertAlmostEqual(placed[block_id][1], y0 + dy, delta=2)
        self.assertEqual(self.block_ids(), ids, "dragging keeps the block order")

        # Pan by dragging the empty background, then zoom in with the toolbar
        # and out and in again with the keyboard.
        builder = self.press_at(area["left"] + 60, area["top"] + 60)
        for i in range(1, 6):
            builder.pointer_action.move_to_location(int(area["left"] + 60 + 8 * i), int(area["top"] + 60 + 6 * i))
        builder.pointer_action.pointer_up()
        builder.perform()
        self.wait_for(lambda: self.canvas()["layer"] == "translate(40px, 30px) scale(1)", "the pan")
        self.d.find_element(By.CSS_SELECTOR, "[title='Zoom in (Ctrl++)']").click()
        self.d.find_element(By.CSS_SELECTOR, "[title='Zoom in (Ctrl++)']").click()
        ActionChains(self.d).key_down(Keys.CONTROL).send_keys("-").key_up(Keys.CONTROL).perform()
        self.wait_for(lambda: self.d.find_element(By.CSS_SELECTOR, "[title='Reset zoom (Ctrl+0)']").get_attribute("textContent") == "110%",
                      "zoom 110 %")
        self.assertRegex(self.canvas()["layer"], r"^translate\(40px, 30px\) scale\(1\.1\d*\)$")
        # At 110 % a drag moves the block by the pointer's travel / 1.1.
        self.drag_block(cond, 55, 0)
        self.wait_for(lambda: abs({b["id"]: b["x"] for b in self.canvas()["blocks"]}[cond] - (x0 - 60 + 50)) < 2, "the zoomed drag")
        self.shot("03-placed")

        # Connect: navigate → condition, the condition's true exit → extract,
        # its false exit → end.
        for a, b in [((nav, "right"), (cond, "left")), ((cond, "true"), (extract, "left")), ((cond, "false"), (end, "left"))]:
            self.connector(*a).click()
            self.wait_for(lambda: self.pending_from(*a), "the pending connection")
            if a[1] == "false":
                # The pending connection's preview follows the pointer.
                ActionChains(self.d).move_to_element_with_offset(self.connector(*b), -90, 40).perform()
                self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=connection-preview]"), "the preview")
                self.shot("04-pending")
            self.connector(*b).click()
        self.wait_for(lambda: len(self.canvas()["connections"]) == 3, "three connections")
        tones = [c["tone"] for c in self.canvas()["connections"]]
        self.assertEqual(tones, ["plain", "true", "false"])

        # The same pair again is refused.
        self.connector(extract, "left").click()
        self.wait_for(lambda: self.pending_from(extract, "left"), "a pending connection")
        self.connector(cond, "true").click()
        self.wait_for(lambda: not self.pending_from(extract, "left"), "the refusal")
        self.assertEqual(len(self.canvas()["connections"]), 3)
        self.assertFalse(self.pending_from(cond, "true"))
        self.assertEqual(self.d.find_elements(By.CSS_SELECTOR, "[data-testid=connection-preview]"), [])
        ActionChains(self.d).move_to_element(self.block(cond)).perform()
        self.shot("05-connected")

        # Delete the false exit through its menu.
        false_id = self.canvas()["connections"][2]["id"]
        x, y = self.d.execute_script(LINE_MIDDLE, false_id)
        self.click_at(x, y)
        menu = self.wait_for(lambda: self.d.find_element(By.CSS_SELECTOR, "[data-testid=connection-menu]"), "the connection menu")
        self.assertIn("Delete Connection", menu.get_attribute("textContent"))
        self.shot("06-menu")
        self.button("Delete Connection")
        self.wait_for(lambda: [c["id"] for c in self.canvas()["connections"]] == [c["id"] for c in self.canvas()["connections"][:2]]
                      and len(self.canvas()["connections"]) == 2, "the deletion")
        self.assertNotIn(false_id, [c["id"] for c in self.canvas()["connections"]])
        self.assertEqual(self.d.find_elements(By.CSS_SELECTOR, "[data-testid=connection-menu]"), [])

        # Saved automatically; Save stores the same.
        drawn = self.canvas()
        expected_blocks = [(b["id"], b["x"], b["y"]) for b in drawn["blocks"]]
        expected_connections = [c["id"] for c in drawn["connections"]]

        def stored_matches():
            blocks, connections = self.stored(project["id"])
            return ([(b[0], b[3], b[4]) for b in blocks] == expected_blocks and
                    [c[0] for c in connections] == expected_connections)
        self.wait_for(stored_matches, "the autosave", timeout=30)
        self.button("Save")
        before = self.stored(project["id"])
        self.assertEqual([c[1:] for c in before[1]], [(nav, "right", cond, "left"), (cond, "true", extract, "left")])
        self.assertEqual(before[0][0][5], '{"color":"bg-[#4589ff]","url":"https://example.com"}')
        self.shot("07-saved")

        # Restart: the same canvas, in the same order.
        home = self.app.home
        self.app.stop()
        again = QuenvartApp(home=home).start()
        self.addCleanup(again.stop)
        self.use(again)
        self.wait_for(lambda: self.block_ids() == ids, "the restored canvas")
        self.wait_for(lambda: len(self.canvas()["connections"]) == 2, "the restored connections")
        restored = self.canvas()
        self.assertEqual([(b["id"], b["x"], b["y"]) for b in restored["blocks"]], expected_blocks)
        self.assertEqual(restored["connections"], drawn["connections"])
        self.assertEqual(self.stored(project["id"]), before)
        self.shot("08-restored")


if __name__ == "__main__":
    unittest.main()
