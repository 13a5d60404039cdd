"""A user's journey through workspaces and projects in the real window, against
the real store in a temporary data folder: create a workspace and two projects,
rename, move, export to Downloads, import, run history, delete workspaces with
and without their projects, delete a project, restart and find the selection."""

import json
import os
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.common.keys import Keys

from quenvart_e2e import PageSteps, QuenvartApp, xpath_text

SHOTS = "journey-projects"


class ProjectJourneyTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    def setUp(self):
        self.app = QuenvartApp().start()
        self.addCleanup(self.app.cleanup)
        self.app.pass_gate()
        self.use(self.app)
        self.wait_for(lambda: self.header_title() == "Quenvart", "the main view")

    # ---- helpers ----
    def use(self, app):
        self.app, self.d = app, app.driver
        # Paths go to the file field as they are: the driver runs on this machine.
        self.d.file_detector = UselessFileDetector()

    def text(self, element):
        # The rendered text, read in the page (the driver's own text reading
        # gives nothing in this web view).
        return self.d.execute_script("return arguments[0].innerText.trim();", element)

    def header_title(self):
        return self.text(self.d.find_element(By.CSS_SELECTOR, "header h1"))

    def status_line(self):
        return self.text(self.d.find_element(By.CSS_SELECTOR, "[data-testid=status-line]"))

    def sidebar_projects(self):
        """Names of the projects listed under the current group."""
        rows = self.d.find_elements(By.XPATH, "//button[starts-with(@aria-label,'Project actions for ')]")
        return [r.get_attribute("aria-label")[len("Project actions for "):] for r in rows]

    def type_into(self, element_id, text):
        field = self.wait_for(lambda: self.d.find_element(By.ID, element_id), element_id)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys(text)

    def menu_item(self, label):
        self.click("//*[@role='menuitem' and normalize-space(.)=%s]" % xpath_text(label), "menu item " + label)

    def open_project_menu(self, name):
        self.click("//button[@aria-label=%s]" % xpath_text("Project actions for " + name), "menu of " + name)

    def open_workspace_menu(self, name):
        self.click("//button[@aria-label=%s]" % xpath_text("Workspace actions for " + name), "menu of " + name)

    def select_row(self, name):
        self.click("//li[.//button[@aria-label=%s]]/button[1]" % xpath_text("Project actions for " + name), "row " + name)
        self.wait_for(lambda: self.header_title() == name, "%s to be active" % name)

    def create_workspace(self, name):
        self.button("New Workspace")
        self.type_into("workspace-name", name)
        self.button("Create Workspace")
        self.dialog_closed()
        self.wait_for(lambda: self.status_line() == "• No project selected • Workspace: " + name, "workspace " + name)

    def create_project(self, name):
        self.button("New")
        self.click("//button[.//span[normalize-space(.)='Blank Project']]", "Blank Project")
        self.type_into("new-project-name", name)
        self.button("Create Project")
        self.dialog_closed()
        self.wait_for(lambda: self.header_title() == name, "project " + name)

    def downloaded(self, file_name):
        path = os.path.join(self.app.home, "Downloads", file_name)
        self.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, file_name + " in Downloads")
        # The file is written completely once it parses.
        deadline = time.time() + 60
        while True:
            try:
                with open(path, encoding="utf-8") as f:
                    return path, json.load(f)
            except ValueError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

    # ---- the journey ----
    def test_projects_journey(self):
        self.assertEqual(self.status_line(), "• No project selected")
        self.shot("01-empty")

        # A workspace and two projects in it.
        self.create_workspace("Client Research")
        self.create_project("Alpha")
        self.create_project("Beta")
        self.assertIn("Workspace: Client Research", self.status_line())
        self.assertEqual(self.sidebar_projects(), ["Beta", "Alpha"])
        self.shot("02-two-projects")

        # Rename one in the edit dialog.
        self.button("Edit")
        self.dialog()
        self.type_into("edit-project-name", "Beta Renamed")
        self.button("Save Changes")
        self.wait_for(lambda: self.header_title() == "Beta Renamed", "the new name in the header")
        self.assertEqual(self.app.invoke("get_project_with_details", {"id": self.active_id()})["project"]["name"],
                         "Beta Renamed")

        # Move the other out of the workspace: it becomes active, standalone.
        self.open_project_menu("Alpha")
        self.menu_item("Move to")
        self.menu_item("Standalone Projects")
        self.wait_for(lambda: self.header_title() == "Alpha" and "Workspace" not in self.status_line(), "Alpha standalone")
        self.assertEqual(self.sidebar_projects(), ["Alpha"])
        self.shot("03-moved-standalone")

        # Export it: the file lands in Downloads, the user's alone (it holds
        # every block's settings), and parses as an export document.
        self.open_project_menu("Alpha")
        self.menu_item("Export Project")
        path, doc = self.downloaded("alpha_export.json")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertEqual(doc["version"], "1.0.0")
        self.assertEqual(doc["project"]["name"], "Alpha")
        self.assertEqual(doc["blocks"], [])

        # Import it back into the standalone projects.
        self.button("Import")
        self.dialog()
        self.d.find_element(By.ID, "import-project-file").send_keys(path)
        self.wait_for(lambda: self.visible("//*[@data-testid='import-preview']"), "the import preview")
        self.shot("04-import-preview")
        self.click("//*[@role='dialog']//button[normalize-space(.)='Import Project']", "Import Project")
        self.dialog_closed()
        self.wait_for(lambda: "Alpha (Imported)" in self.sidebar_projects(), "the imported project")
        self.assertEqual(self.header_title(), "Alpha", "an imported project is not selected")

        # Bad input: a file that is not JSON shows the error and creates nothing.
        bad = os.path.join(self.app.home, "broken.json")
        with open(bad, "w") as f:
            f.write("{ not json")
        before = len(self.app.invoke("get_all_projects"))
        self.button("Import")
        self.dialog()
        self.d.find_element(By.ID, "import-project-file").send_keys(bad)
        alert = self.wait_for(lambda: (self.visible("//*[@role='dialog']//*[@role='alert']") or [None])[0], "the error")
        self.assertTrue(self.text(alert).startswith("Failed to parse project export file: "), self.text(alert))
        self.shot("05-import-error")
        self.button("Cancel")
        self.dialog_closed()
        self.assertEqual(len(self.app.invoke("get_all_projects")), before)

        # Run history: empty at first, then the recorded run.
        self.button("History")
        self.wait_for(lambda: self.visible("//*[normalize-space(.)='No runs found']"), "the empty history")
        self.d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        self.dialog_closed()
        run = self.app.invoke("create_run_record", {"request": {"project_id": self.active_id(), "trigger_type": "manual"}})
        self.app.invoke("update_run_record", {"runId": run["id"], "status": "success", "duration": 75,
                                              "recordsExtracted": 3, "outputFiles": [],
                                              "metadata": {"blocks_used": 0, "connections_used": 0}})
        self.button("History")
        self.wait_for(lambda: self.visible("//*[normalize-space(.)='1 total runs']"), "one run")
        text = self.text(self.dialog())
        for expected in ("Run History - Alpha", "Success rate: 100%", run["id"], "Success", "Manual", "1m 15s"):
            self.assertIn(expected, text)
        self.shot("06-run-history")
        self.d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        self.dialog_closed()

        # Delete a workspace but keep its projects: they become standalone.
        self.open_workspace_menu("Client Research")
        self.menu_item("Delete Workspace")
        self.dialog()
        self.shot("07-delete-workspace")
        self.button("Keep projects")
        self.dialog_closed()
        self.wait_for(lambda: "Beta Renamed" in self.sidebar_projects(), "Beta among the standalone projects")
        self.assertEqual(self.app.invoke("get_all_workspaces"), [])

        # Delete a workspace with its projects.
        self.create_workspace("Scratch")
        self.create_project("Gamma")
        self.open_workspace_menu("Scratch")
        self.menu_item("Delete Workspace")
        self.dialog()
        self.button("Delete projects too")
        self.dialog_closed()
        names = lambda: [p["name"] for p in self.app.invoke("get_all_projects")]
        self.wait_for(lambda: "Gamma" not in names(), "Gamma deleted")
        self.assertEqual(sorted(names()), ["Alpha", "Alpha (Imported)", "Beta Renamed"])

        # Delete a project after the confirmation.
        self.open_project_menu("Alpha (Imported)")
        self.menu_item("Delete Project")
        self.dialog()
        self.button("Delete project")
        self.dialog_closed()
        self.wait_for(lambda: "Alpha (Imported)" not in self.sidebar_projects(), "the imported project deleted")

        # Select a project that is not the newest, then restart: it is restored.
        self.select_row("Alpha")
        self.shot("08-before-restart")
        alpha = self.active_id()
        home = self.app.home
        self.app.stop()
        again = QuenvartApp(home=home).start()
        self.addCleanup(again.stop)
        self.use(again)
        self.wait_for(lambda: self.header_title() == "Alpha", "the restored selection")
        self.assertEqual(self.active_id(), alpha)
        self.assertEqual(self.status_line(), "• Status: active")
        self.shot("09-restored")

    def active_id(self):
        return self.d.execute_script("return localStorage.getItem('activeProjectId');")


if __name__ == "__main__":
    unittest.main(verbosity=2)
