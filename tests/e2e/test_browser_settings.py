"""The header's "Browser" button and the browser settings dialog in the real
window: the profile's state, opening Chrome on the persistent profile (here a
headless Chromium, through a "google-chrome" on the program's PATH), clearing
the profile after the confirmation, and the headless switch surviving a
restart."""

import os
import shutil
import signal
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

from quenvart_e2e import PageSteps, QuenvartApp, signal_if

SHOTS = "browser-settings"

# Chromium without a window and without calls home; our arguments follow.
WRAPPER = """#!/bin/sh
exec /usr/bin/chromium --headless=new --disable-background-networking --disable-component-update \\
  --disable-sync --disable-domain-reliability --no-pings --no-default-browser-check "$@"
"""


def browsers_on(profile):
    """Ids of the browser processes (not their helpers) started on this profile."""
    marker = ("--user-data-dir=" + profile).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if marker in args and not any(a.startswith(b"--type=") for a in args):
            found.append(int(pid))
    return found


class BrowserSettingsTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="quenvart-chrome-")
        self.addCleanup(shutil.rmtree, self.bin, True)
        with open(os.path.join(self.bin, "google-chrome"), "w") as f:
            f.write(WRAPPER)
        os.chmod(os.path.join(self.bin, "google-chrome"), 0o755)
        self.env = {"PATH": self.bin + os.pathsep + os.environ["PATH"]}
        self.app = QuenvartApp(env=self.env).start()
        self.addCleanup(self.app.cleanup)
        self.d = self.app.driver
        self.app.pass_gate()
        self.profile = os.path.join(self.app.data_home, "quenvart", "browser_sessions", "default_profile")
        self.addCleanup(self.end_browsers)

    def end_browsers(self):
        # Each is signalled only while it is still a browser on this profile.
        on_profile = lambda f: "--user-data-dir=" + self.profile in f.args
        for pid in browsers_on(self.profile):
            signal_if(pid, signal.SIGTERM, on_profile)
        deadline = time.time() + 30
        while browsers_on(self.profile) and time.time() < deadline:
            time.sleep(0.1)
        for pid in browsers_on(self.profile):
            signal_if(pid, signal.SIGKILL, on_profile)

    # ---- helpers ----
    def dialog_text(self):
        return self.d.execute_script(
            "const d = document.querySelector('[role=dialog]'); return d ? d.innerText : null;")

    def status(self):
        """The status lines as {label: badge}."""
        return self.d.execute_script("""
            const d = document.querySelector('[role=dialog]');
            if (!d) return null;
            const out = {};
            for (const badge of d.querySelectorAll('[data-slot=badge]')) {
              out[badge.parentElement.firstElementChild.innerText.trim()] = badge.innerText.trim();
            }
            return out;""")

    def switch(self):
        return self.d.find_element(By.CSS_SELECTOR, "[role=dialog] button[aria-label='Headless mode']")

    def open_dialog(self):
        self.button("Browser")
        self.wait_for(lambda: "Browser Settings" in (self.dialog_text() or ""), "the browser settings")
        self.wait_for(lambda: "Session Location" in self.dialog_text(), "the session info")

    # ---- the journey ----
    def test_profile_open_clear_and_headless_switch(self):
        self.open_dialog()
        self.assertEqual(self.status(), {"Profile Directory:": "Not Created"})
        self.assertIn(self.profile, self.dialog_text())
        clear = self.d.find_element(By.XPATH, "//button[normalize-space(.)='Clear Session Data']")
        self.assertFalse(clear.is_enabled())
        self.shot("01-no-profile")

        # Chrome on the profile: the folder exists at once, its files come as Chrome writes them.
        self.button("Open Browser Session")
        self.wait_for(lambda: self.status().get("Profile Directory:") == "Exists", "the profile folder")
        self.wait_for(lambda: browsers_on(self.profile), "Chrome on the profile")
        def written():
            self.click("//button[@aria-label='Refresh session status']", "the refresh button")
            s = self.status()
            return s.get("Cookies:") == "Available" and s.get("History:") == "Available"
        self.wait_for(written, "Chrome's cookie and history files", timeout=90)
        self.assertEqual(self.status()["Bookmarks:"], "None")
        self.shot("02-profile-in-use")
        self.end_browsers()

        # Clearing asks first: a no changes nothing, a yes empties the profile.
        self.button("Clear Session Data")
        alert = self.wait_for(lambda: self.d.switch_to.alert, "the confirmation")
        self.assertEqual(alert.text, "Are you sure you want to clear the browser session? "
                                     "This will remove all cookies, history, and saved login data.")
        alert.dismiss()
        self.assertTrue(os.path.exists(os.path.join(self.profile, "Default", "History")))
        self.button("Clear Session Data")
        self.wait_for(lambda: self.d.switch_to.alert, "the confirmation").accept()
        self.wait_for(lambda: self.status() == {"Profile Directory:": "Exists", "Cookies:": "None",
                                                 "History:": "None", "Bookmarks:": "None"}, "the cleared profile")
        self.assertEqual(os.listdir(self.profile), [])
        self.shot("03-cleared")

        # The headless switch: off by default, kept across a restart.
        self.assertEqual(self.switch().get_attribute("aria-pressed"), "false")
        self.switch().click()
        self.wait_for(lambda: self.switch().get_attribute("aria-pressed") == "true", "the switch on")
        self.assertEqual(self.d.execute_script("return localStorage.getItem('browser.headless');"), "true")
        self.shot("04-headless-on")
        self.button("Close")
        self.wait_for(lambda: self.dialog_text() is None, "the dialog to close")

        home = self.app.home
        self.app.stop()
        again = QuenvartApp(home=home, env=self.env).start()
        self.addCleanup(again.stop)
        self.app, self.d = again, again.driver
        again.wait_for_main_view()
        self.open_dialog()
        self.assertEqual(self.switch().get_attribute("aria-pressed"), "true")
        self.assertEqual(self.d.execute_script("return localStorage.getItem('browser.headless');"), "true")


if __name__ == "__main__":
    unittest.main(verbosity=2)
