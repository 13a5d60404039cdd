"""Runs started from the real window against headless Chromium on loopback
fixture pages: a flow over two pages with a condition, text extraction and a
CSV export runs to success (canvas statuses, results view, the CSV's bytes,
the run history); a flow whose element is missing fails with the engine's
message and leaves the app usable, and a block with a broken configuration
never reaches the browser; End during a long wait stops the run promptly and
the next run succeeds; two projects run at the same time; a run whose driver
dies fails with the cause shown, and the next run starts a new driver."""

import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

from quenvart_e2e import PageSteps, signal_child_of, xpath_text
from run_fixtures import Site, Standin, block, link, make_project, ready_app, reload_main_view
from test_recovery import alive, children

SHOTS = "journey-runs"

SHOP_1 = """<!doctype html><html><head><meta charset="utf-8"><title>Spring</title></head><body>
<h1>Spring shop</h1><p class="sale">Sale: 20% off</p>
<ul><li class="item"><b>Apple</b><i>1.50</i></li><li class="item"><b>Pear, "green"</b><i>2.00</i></li></ul>
</body></html>"""

SHOP_2 = """<!doctype html><html><head><meta charset="utf-8"><title>Autumn</title></head><body>
<h1>Autumn shop</h1>
<ul><li class="item"><b>Crème brûlée</b><i>3.25</i></li><li class="item"><b>Kiwi</b><i>0.80</i></li></ul>
</body></html>"""

# The element #ready appears once the test opens the gate (GET /gate-state).
GATE = """<!doctype html><html><head><meta charset="utf-8"><title>Gate</title></head><body>
<h1>Waiting</h1><div id="slot"></div>
<script>
setInterval(async () => {
  const state = await (await fetch('/gate-state', {cache: 'no-store'})).text();
  if (state === 'open' && !document.getElementById('ready'))
    document.getElementById('slot').innerHTML = '<p id="ready">Gate open</p>';
}, 200);
</script></body></html>"""

EXPECTED_CSV = 'name,price\nApple,1.50\n"Pear, ""green""",2.00\nCrème brûlée,3.25\nKiwi,0.80\n'.encode("utf-8")


class RunJourneyTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quenvart-runs-")
        cls.site = Site({"/shop1.html": SHOP_1, "/shop2.html": SHOP_2, "/gate.html": GATE})
        cls.standin = Standin()
        try:
            cls.app = ready_app(cls.standin)
        except Exception:
            cls.standin.stop()
            cls.site.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()
        cls.standin.stop()
        cls.site.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.d = self.app.driver

    # ---- helpers ----
    def click(self, xpath, what=None):
        # Only an enabled control: Run stays disabled while the shown project runs.
        def attempt():
            found = [e for e in self.visible(xpath) if e.is_enabled()]
            if not found:
                return False
            found[0].click()
            return True
        self.wait_for(attempt, what or xpath)

    def text(self, element):
        return self.d.execute_script("return arguments[0].innerText.trim();", element)

    def text_of(self, css):
        found = self.d.find_elements(By.CSS_SELECTOR, css)
        return self.text(found[0]) if found else None

    def status_line(self):
        return self.text_of("[data-testid=run-status-line]")

    def header_title(self):
        return self.text(self.d.find_element(By.TAG_NAME, "h1"))

    def make_project(self, name, blocks, links):
        return make_project(self.app, name, blocks, links)

    def reload(self):
        """The sidebar reads the store again after a reload."""
        reload_main_view(self.app)

    def select(self, name):
        self.click("//li[.//button[@aria-label=%s]]/button[1]" % xpath_text("Project actions for " + name),
                   "row " + name)
        self.wait_for(lambda: self.header_title() == name, "%s to be active" % name)

    def block_status(self, block_id):
        return self.d.execute_script(
            "const e = document.querySelector('[data-block-id=\"' + arguments[0] + '\"]');"
            "return e ? e.getAttribute('data-run-status') : null;", block_id)

    def results_text(self):
        return self.text_of("[data-testid=run-results]")

    def run_and_wait_for_results(self):
        self.button("Run")
        return self.wait_for(self.results_text, "the results view", timeout=120)

    def close_results(self):
        self.click("//*[@data-testid='run-results']//button[normalize-space(.)='Close']", "Close")
        self.wait_for(lambda: not self.visible("//*[@data-testid='run-results']"), "the results view to close")

    def history(self, pid):
        return self.app.invoke("get_project_run_history", {"projectId": pid})

    # ---- journeys ----
    def test_a_flow_over_two_pages_runs_to_success(self):
        out = os.path.join(self.tmp, "exports")
        columns = [{"name": "name", "selector": "b", "attribute": "text"},
                   {"name": "price", "selector": "i", "attribute": "text"}]
        blocks = [
            block("navigate-1", "Navigate", {"urls": [self.site.url("/shop1.html"), self.site.url("/shop2.html")],
                                             "url": self.site.url("/shop1.html")}, 40, 40),
            block("element-exists-2", "Element Exists", {"selector": ".sale"}, 280, 40),
            block("extract-text-3", "Extract Text", {"selector": ".sale"}, 520, 0),
            block("extract-text-4", "Extract Text", {"selector": "h1"}, 520, 160),
            block("structured-export-5", "Structured Export",
                  {"rowSelector": "li.item", "columns": columns, "fileName": "items.csv", "saveLocation": out,
                   "includeHeaders": True, "fileMode": "append"}, 760, 40),
            block("loop-continue-6", "Loop Continue", {}, 1000, 40),
        ]
        links = [link("navigate-1", "element-exists-2"),
                 link("element-exists-2", "extract-text-3", "true"),
                 link("element-exists-2", "extract-text-4", "false"),
                 link("extract-text-3", "structured-export-5"),
                 link("extract-text-4", "structured-export-5"),
                 link("structured-export-5", "loop-continue-6")]
        pid = self.make_project("Shops", blocks, links)
        self.reload()
        self.select("Shops")

        self.button("Run")
        self.wait_for(lambda: self.text_of("[data-testid=run-status-panel]"), "the status panel")
        results = self.wait_for(self.results_text, "the results view", timeout=120)
        self.shot("a-results")
        self.assertIn("Scraper Execution Completed", results)
        self.assertIn("Successfully executed 6 commands", results)
        # Both exports wrote the file, two rows each.
        csv_path = os.path.join(out, "items.csv")
        self.assertEqual(results.count("File: " + csv_path), 2, results)
        self.assertEqual(results.count("Rows: 2 extracted"), 2, results)
        self.assertIn("Condition: true -> Following true path", results)
        self.assertIn("Condition: false -> Following false path", results)
        # Copy Data hands over what the run extracted.
        self.d.execute_script(
            "navigator.clipboard.writeText = (t) => { window.__copied = t; return Promise.resolve(); };")
        self.button("Copy Data")
        copied = json.loads(self.wait_for(lambda: self.d.execute_script("return window.__copied;"), "the copy"))
        self.assertIn("Sale: 20% off", copied)
        self.assertIn("Autumn shop", copied)

        with open(os.path.join(out, "items.csv"), "rb") as f:
            self.assertEqual(f.read(), EXPECTED_CSV)

        self.close_results()
        for b in blocks:
            self.assertEqual(self.block_status(b["block_id"]), "success", b["block_id"])
        self.assertTrue(self.status_line().startswith("✅ Completed in "), self.status_line())
        self.shot("a-canvas")

        runs = self.history(pid)
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0]["status"], "success")
        metadata = json.loads(runs[0]["metadata"])
        self.assertEqual((metadata["blocks_used"], metadata["connections_used"]), (6, 6))
        stored = self.app.invoke("get_run_scraped_data", {"runId": runs[0]["id"]})
        self.assertEqual(stored, copied)
        # The conditions' answers are results of the run too.
        self.assertEqual([stored[0], stored[1], stored[3], stored[4]], [True, "Sale: 20% off", False, "Autumn shop"])
        self.assertEqual(runs[0]["records_extracted"], len(stored))

        self.button("History")
        self.wait_for(lambda: "Success" in (self.text_of("[role=dialog]") or ""), "the run in the history")
        self.shot("a-history")
        self.d.find_element(By.TAG_NAME, "body").send_keys("\ue00c")  # Escape
        self.wait_for(lambda: not self.visible("//*[@role='dialog']"), "the history to close")

    def test_b_missing_element_fails_and_the_app_stays_usable(self):
        blocks = [block("navigate-1", "Navigate", {"url": self.site.url("/shop1.html")}),
                  block("click-2", "Click", {"selector": "#missing", "timeout": 1}),
                  block("extract-text-3", "Extract Text", {"selector": "h1"})]
        pid = self.make_project("Broken", blocks, [link("navigate-1", "click-2"), link("click-2", "extract-text-3")])
        bad = self.make_project("Unreadable", [block("navigate-1", "Navigate", {"url": self.site.url("/shop1.html")}),
                                               block("click-2", "Click", "{not json")],
                                [link("navigate-1", "click-2")])
        self.reload()
        self.select("Broken")

        results = self.run_and_wait_for_results()
        self.shot("b-failed")
        self.assertIn("Scraper Execution Failed", results)
        engine_message = self.history(pid)[0]["error_message"]
        self.assertIn("#missing", engine_message)
        self.assertIn(engine_message, results)
        self.close_results()
        self.assertEqual(self.status_line(), "Execution failed")
        self.assertEqual(self.block_status("navigate-1"), "success")
        self.assertEqual(self.block_status("click-2"), "error")
        self.assertEqual(self.block_status("extract-text-3"), "idle")
        self.button("Dismiss")
        self.wait_for(lambda: self.status_line() is None, "the panel to go")

        # A block whose stored configuration is unreadable stops the run before the browser.
        self.select("Unreadable")
        results = self.run_and_wait_for_results()
        self.assertIn("Block click-2", results)
        runs = self.history(bad)
        self.assertEqual(runs[0]["status"], "failed")
        self.assertIn("Block click-2", runs[0]["error_message"])
        self.close_results()

    def test_c_end_during_a_long_wait_and_run_again(self):
        pid = self.make_project("Sleepy", [block("navigate-1", "Navigate", {"url": self.site.url("/shop1.html")}),
                                           block("sleep-2", "Sleep", {"duration": 300}),
                                           block("extract-text-3", "Extract Text", {"selector": "h1"})],
                                [link("navigate-1", "sleep-2"), link("sleep-2", "extract-text-3")])
        quick = self.make_project("Quick", [block("navigate-1", "Navigate", {"url": self.site.url("/shop2.html")}),
                                            block("extract-text-2", "Extract Text", {"selector": "h1"})],
                                  [link("navigate-1", "extract-text-2")])
        self.reload()
        self.select("Sleepy")
        self.button("Run")
        self.wait_for(lambda: self.block_status("sleep-2") == "running", "the sleep to start", timeout=120)
        self.shot("c-running")
        self.click("(//button[normalize-space(.)='End'])[1]", "End")
        self.wait_for(lambda: self.visible("//*[@role='alertdialog']"), "the confirmation")
        self.assertIn("End running project?", self.text(self.visible("//*[@role='alertdialog']")[0]))
        started = time.monotonic()
        self.button("End run")
        self.wait_for(lambda: self.status_line() == "Run ended", "the run to end", timeout=120)
        # Well before the step's own 300 s.
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(self.block_status("sleep-2"), "error")
        self.assertEqual(self.block_status("navigate-1"), "success")
        self.assertFalse(self.visible("//*[@data-testid='run-results']"))
        self.shot("c-ended")
        self.wait_for(lambda: self.history(pid)[0]["status"] == "cancelled", "the record closed as cancelled")

        self.select("Quick")
        results = self.run_and_wait_for_results()
        self.assertIn("Scraper Execution Completed", results)
        run = self.history(quick)[0]
        self.assertEqual(run["status"], "success")
        self.assertEqual(self.app.invoke("get_run_scraped_data", {"runId": run["id"]}), "Autumn shop")
        self.close_results()

    def test_d_two_projects_run_at_once(self):
        self.site.gate_open.clear()
        slow = self.make_project("Waiting", [block("navigate-1", "Navigate", {"url": self.site.url("/gate.html")}, 40, 80),
                                             block("wait-for-element-2", "Wait for Element",
                                                   {"selector": "#ready", "timeout": 240}, 280, 80),
                                             block("extract-text-3", "Extract Text", {"selector": "#ready"}, 520, 80)],
                                 [link("navigate-1", "wait-for-element-2"), link("wait-for-element-2", "extract-text-3")])
        fast = self.make_project("Fast", [block("navigate-1", "Navigate", {"url": self.site.url("/shop1.html")}),
                                          block("extract-text-2", "Extract Text", {"selector": "h1"})],
                                 [link("navigate-1", "extract-text-2")])
        self.reload()
        self.select("Waiting")
        self.button("Run")
        self.wait_for(lambda: self.block_status("wait-for-element-2") == "running", "Waiting to wait", timeout=120)

        self.select("Fast")
        self.assertIsNone(self.status_line())
        # Waiting's browser holds the persistent profile: Fast runs on a temporary one.
        results = self.run_and_wait_for_results()
        self.assertIn("Scraper Execution Completed", results)
        self.shot("d-fast-done")
        self.close_results()
        # Fast's canvas shows nothing of Waiting's run.
        self.assertEqual(self.d.execute_script(
            "return document.querySelectorAll('[data-run-status=\"running\"]').length"), 0)

        # Waiting still runs, shown with its own steps.
        self.select("Waiting")
        self.wait_for(lambda: self.block_status("wait-for-element-2") == "running", "Waiting's canvas")
        self.assertEqual(self.status_line(), "Running wait_for_element")
        self.shot("d-waiting-running")
        self.site.gate_open.set()
        results = self.wait_for(self.results_text, "Waiting's results", timeout=120)
        self.assertIn("Scraper Execution Completed", results)
        self.close_results()
        for pid, value in ((slow, "Gate open"), (fast, "Spring shop")):
            runs = self.history(pid)
            self.assertEqual([r["status"] for r in runs], ["success"])
            self.assertEqual(self.app.invoke("get_run_scraped_data", {"runId": runs[0]["id"]}), value)

    def test_e_driver_dies_during_a_run(self):
        self.site.gate_open.clear()
        pid = self.make_project("Orphaned", [block("navigate-1", "Navigate", {"url": self.site.url("/gate.html")}, 40, 80),
                                             block("wait-for-element-2", "Wait for Element",
                                                   {"selector": "#ready", "timeout": 240}, 280, 80),
                                             block("extract-text-3", "Extract Text", {"selector": "#ready"}, 520, 80)],
                                 [link("navigate-1", "wait-for-element-2"), link("wait-for-element-2", "extract-text-3")])
        after = self.make_project("Afterwards", [block("navigate-1", "Navigate", {"url": self.site.url("/shop2.html")}),
                                                 block("extract-text-2", "Extract Text", {"selector": "h1"})],
                                  [link("navigate-1", "extract-text-2")])
        self.reload()
        self.select("Orphaned")
        self.button("Run")
        self.wait_for(lambda: self.block_status("wait-for-element-2") == "running", "the wait to start", timeout=120)
        programs = children(self.app._wd_proc.pid, "quenvart")
        self.assertEqual(len(programs), 1)
        drivers = children(programs[0], "chromedriver")
        self.assertEqual(len(drivers), 1)
        self.assertTrue(signal_child_of(programs[0], drivers[0], signal.SIGKILL))

        # Well before the step's own 240 s.
        started = time.monotonic()
        results = self.wait_for(self.results_text, "the failed run's results", timeout=120)
        self.assertLess(time.monotonic() - started, 60)
        self.shot("e-driver-died")
        self.assertIn("Scraper Execution Failed", results)
        run = self.history(pid)[0]
        self.assertEqual(run["status"], "failed")
        self.assertTrue(run["error_message"])
        self.assertIn(run["error_message"], results)
        self.close_results()
        self.assertEqual(self.block_status("wait-for-element-2"), "error")
        self.assertEqual(self.block_status("extract-text-3"), "idle")
        self.shot("e-canvas")
        self.assertFalse(alive(drivers[0]))

        # The next run starts a driver of its own.
        self.select("Afterwards")
        results = self.run_and_wait_for_results()
        self.assertIn("Scraper Execution Completed", results)
        run = self.history(after)[0]
        self.assertEqual(run["status"], "success")
        self.assertEqual(self.app.invoke("get_run_scraped_data", {"runId": run["id"]}), "Autumn shop")
        self.close_results()


if __name__ == "__main__":
    unittest.main()
