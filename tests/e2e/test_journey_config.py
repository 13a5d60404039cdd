"""Configuring blocks in the real window, against the real store in a
temporary data folder: a navigate block given several URLs, a check that
refuses to save, a structured-export block with three columns and a folder
chosen in the real GTK folder panel; the canvas saved, the program restarted,
the values found again in the dialogs, and the flow compiled from the page."""

import json
import os
import re
import shutil
import tempfile
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from quenvart_e2e import PageSteps, QuenvartApp, xpath_text

SHOTS = "journey-config"
URLS = ["http://127.0.0.1:9/spring", "http://127.0.0.1:9/summer", "http://127.0.0.1:9/autumn"]
COLUMNS = [
    {"name": "Name", "selector": "b", "attribute": "text"},
    {"name": "Price", "selector": "return row.querySelector('i').textContent", "attribute": "text", "isJs": True},
    {"name": "Link", "selector": "a", "attribute": "href"},
]
FOLDER_TITLE = "Select folder to save CSV file"


class ConfigJourneyTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quenvart-config-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # A folder name with a blank, as users have them. (xdotool types
        # letters outside the keyboard map unreliably: ASCII only.)
        self.folder = os.path.join(self.tmp, "Exports 2024")
        os.mkdir(self.folder)
        self.app = QuenvartApp().start()
        self.addCleanup(self.app.cleanup)
        self.app.pass_gate()
        self.use(self.app)

    # ---- helpers ----
    def use(self, app):
        self.app, self.d = app, app.driver
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-testid=flow-editor]"), "the editor")

    def field(self, element_id):
        return self.wait_for(lambda: self.d.find_element(By.ID, element_id), "field " + element_id)

    def value(self, element_id):
        return self.field(element_id).get_attribute("value")

    def fill(self, element_id, text):
        element = self.field(element_id)
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(Keys.DELETE)
        if text:
            element.send_keys(text)
        self.wait_for(lambda: self.value(element_id) == text, "%s to hold %r" % (element_id, text))

    def choose(self, trigger_id, option):
        self.field(trigger_id).click()
        self.click("//*[@role='option'][normalize-space(.)=%s]" % xpath_text(option), "option " + option)
        self.wait_for(lambda: self.field(trigger_id).text.strip() == option, "%s to show %s" % (trigger_id, option))
        # The list closes and gives the focus back to its trigger; typing
        # elsewhere before that would lose keys to the trigger.
        self.wait_for(lambda: self.d.execute_script(
            "return !document.querySelector('[role=listbox]') && document.activeElement === arguments[0];",
            self.field(trigger_id)), "the list of %s to close" % trigger_id)

    def alert_text(self):
        alert = self.wait_for(lambda: self._alert(), "an alert")
        text = alert.text
        alert.accept()
        return text

    def _alert(self):
        try:
            return self.d.switch_to.alert
        except NoAlertPresentException:
            return None

    def block_ids(self):
        return self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=canvas-block]')].map((e) => e.dataset.blockId);")

    def configure(self, block_id):
        block = self.d.find_element(By.CSS_SELECTOR, '[data-block-id="%s"]' % block_id)
        ActionChains(self.d).move_to_element(block).perform()
        button = block.find_element(By.CSS_SELECTOR, '[data-block-button="configure"]')
        self.wait_for(lambda: button.is_displayed() and (button.click() or True), "the configure button")
        return self.dialog()

    def heading(self):
        """The dialog's heading and the title in its badge."""
        h2 = self.dialog().find_element(By.TAG_NAME, "h2")
        badge = h2.find_element(By.CSS_SELECTOR, "[data-slot=badge]").text
        return h2.text[: len(h2.text) - len(badge)].strip(), badge

    def column_headers(self):
        return self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=column-title]')].map((s) => s.textContent.trim());")

    def stored_configs(self, project_id):
        details = self.app.invoke("get_project_with_details", {"id": project_id})
        return {b["block_id"]: json.loads(b["config"]) for b in details["blocks"]}

    # ---- the journey ----
    def test_configure_save_restart_compile(self):
        project = self.app.invoke("create_project", {"request": {"name": "Seasonal Prices", "color": "bg-[#42be65]"}})
        self.d.refresh()
        self.app.wait_for_page()
        self.wait_for(lambda: self.d.find_element(By.TAG_NAME, "h1").get_attribute("textContent") == "Seasonal Prices", "the project")
        for title in ["Navigate", "Structured Export"]:
            self.d.find_element(By.XPATH, "//*[@data-testid='block-palette']//button[.//span[normalize-space(.)=%s]]" % xpath_text(title)).click()
        self.wait_for(lambda: len(self.block_ids()) == 2, "two blocks")
        nav, export = self.block_ids()
        self.assertTrue(re.fullmatch(r"navigate-\d+", nav) and re.fullmatch(r"structured-export-\d+", export))
        # The second block lands on the first: move it aside.
        chain = ActionChains(self.d).click_and_hold(self.d.find_element(By.CSS_SELECTOR, '[data-block-id="%s"]' % export))
        for _ in range(6):
            chain.move_by_offset(35, 25)
        chain.release().perform()
        # Connected: the navigate block's exit to the export's entry.
        connector = lambda block_id, side: self.d.find_element(
            By.CSS_SELECTOR, '[data-block-id="%s"] [data-connector="%s"]' % (block_id, side))
        connector(nav, "right").click()
        self.wait_for(lambda: connector(nav, "right").get_attribute("data-look") == "active", "the pending connection")
        connector(export, "left").click()
        self.wait_for(lambda: self.d.find_elements(By.CSS_SELECTOR, "[data-connection-id]"), "the connection")

        # Navigate: an empty address and an empty list are refused, the dialog stays.
        self.configure(nav)
        self.assertEqual(self.heading(), ("Configure Block: navigate", "Navigate"))
        self.assertEqual(self.value("url"), "https://example.com")
        self.fill("url", "")
        self.button("Save Configuration")
        self.assertEqual(self.alert_text(), "Please enter a URL or provide multiple URLs (one per line)")
        self.dialog()
        self.field("urls").send_keys(" " + URLS[0] + " ", Keys.ENTER, Keys.ENTER, URLS[1], Keys.ENTER, URLS[2])
        self.shot("01-navigate")
        self.button("Save Configuration")
        self.dialog_closed()

        # Structured export: three columns, one of them in JS mode, and a folder.
        self.configure(export)
        self.assertEqual(self.column_headers(), ["Column 1"])
        self.fill("fileName", "prices.csv")
        self.choose("fileMode", "Append (create if not exists)")
        self.fill("rowSelector", "li.item")
        self.click("//*[@data-testid='column-0']//button[@aria-expanded='false']", "the first column's header")
        self.fill("column-name-0", COLUMNS[0]["name"])
        self.fill("column-selector-0", COLUMNS[0]["selector"])
        self.button("Add Column")
        self.fill("column-name-1", COLUMNS[1]["name"])
        self.field("isJs-1").click()
        self.fill("column-selector-1", COLUMNS[1]["selector"])
        self.button("Add Column")
        self.fill("column-name-2", COLUMNS[2]["name"])
        self.choose("column-attribute-2", "Link (href)")
        self.fill("column-selector-2", COLUMNS[2]["selector"])
        self.assertEqual(self.column_headers(), ["Name", "Price", "Link"])

        # The folder, through the shell's real GTK folder panel.
        self.assertEqual(self.value("saveLocation"), "")
        self.click("//button[@aria-label='Choose folder']", "the folder button")
        self.app.pick_folder(FOLDER_TITLE, self.folder, lambda: self.value("saveLocation") == self.folder)
        self.wait_for(lambda: self.visible("//*[normalize-space(.)='File will be saved to selected folder']"), "the folder help")
        self.shot("02-export")
        self.button("Save Configuration")
        self.dialog_closed()

        # Saved with the canvas (the toolbar's Save; autosave follows anyway).
        self.button("Save")
        expected_export = {
            "color": "bg-[#525252]",
            "fileName": "prices.csv",
            "columns": COLUMNS,
            "rowSelector": "li.item",
            "saveLocation": self.folder,
            "includeHeaders": True,
            "fileMode": "append",
        }
        expected_nav = {"color": "bg-[#4589ff]", "url": URLS[0], "urls": URLS}
        self.wait_for(lambda: self.stored_configs(project["id"]) == {nav: expected_nav, export: expected_export}, "the stored canvas")

        # Restart: the dialogs show what was saved.
        home = self.app.home
        self.app.stop()
        again = QuenvartApp(home=home).start()
        self.addCleanup(again.stop)
        self.use(again)
        self.wait_for(lambda: self.block_ids() == [nav, export], "the blocks after the restart")
        self.configure(nav)
        self.assertEqual(self.value("url"), URLS[0])
        self.assertEqual(self.value("urls"), "\n".join(URLS))
        self.button("Cancel")
        self.dialog_closed()
        self.configure(export)
        self.assertEqual(self.column_headers(), ["Name", "Price", "Link"])
        self.assertEqual(self.value("saveLocation"), self.folder)
        self.assertEqual(self.value("rowSelector"), "li.item")
        self.assertEqual(self.field("fileMode").text.strip(), "Append (create if not exists)")
        self.click("//*[@data-testid='column-1']//button[@aria-expanded='false']", "the second column's header")
        self.assertEqual(self.field("isJs-1").get_attribute("aria-checked"), "true")
        self.shot("03-after-restart")
        self.button("Cancel")
        self.dialog_closed()

        # Compiled from the page: the command preview of the toolbar.
        self.button("Preview Commands")
        preview = self.wait_for(lambda: self.d.find_element(By.CSS_SELECTOR, "[data-testid=command-preview-json]"), "the preview")
        commands = json.loads(preview.get_attribute("textContent"))
        self.shot("04-preview")
        self.assertEqual([c["command_name"] for c in commands], ["navigate", "structured_extract"])
        navigate = {k: v for k, v in commands[0]["parameters"].items() if not k.startswith("__")}
        self.assertEqual(navigate, {"urls": URLS, "url": URLS[0]})
        extract = {k: v for k, v in commands[1]["parameters"].items() if not k.startswith("__")}
        self.assertEqual(json.loads(extract.pop("columns")), COLUMNS)
        self.assertEqual(extract, {"row_selector": "li.item", "output_file": "prices.csv", "save_location": self.folder,
                                   "include_headers": True, "file_mode": "append"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
