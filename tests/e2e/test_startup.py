"""The start-up gate and the Chrome setup wizard in the real window: a fresh
data folder goes through the wizard, which installs the driver from the
loopback Chrome for Testing stand-in, to the main view with the driver service
running; the next start goes straight in. After a Chrome version change the
gate asks for the update; an endpoint that answers garbage or nothing, or an
archive that stops coming halfway, stops at the wizard with its message,
leaves the driver folder alone, and the download can be retried. (A corrupt
installation record and a driver file that cannot be run are cases of the
back end's installation-info table; the wizard shows them as the update seen
here.)"""

import hashlib
import json
import os
import shutil
import socket
import tempfile
import unittest
import urllib.request

from quenvart_e2e import CftStandin, LoopbackServer, PageSteps, QuenvartApp, shared_standin

SHOTS = "startup"

# Mounts the page afresh with Chrome detection answered at the page's door by
# window.__chromeAnswer ("missing", "failing", or anything else for the back
# end's own answer): a machine without Chrome, staged without touching the
# machine. The first page's dialogs go with its body. The handler objects are
# held: WebKit hands out new ones (without the patch) once the old ones are
# collected. The fresh page is a second copy of the whole module graph: the
# entry under another spelling of its folder ("%61ssets" is "assets" to the
# asset table, another address to the module loader), so that the chunks it
# loads later belong to it and not to the first page.
STAGE_CHROME = """
  const ipc = window.webkit.messageHandlers.ipc;
  window.__heldHandlers = [window.webkit, window.webkit.messageHandlers, ipc];
  const post = ipc.postMessage.bind(ipc);
  window.__chromeAnswer = 'missing';
  ipc.postMessage = (text) => {
    if (JSON.parse(text).cmd === 'detect_chrome_installation') {
      if (window.__chromeAnswer === 'missing')
        return Promise.resolve(JSON.stringify({ok: true, value: {is_installed: false, version: '', path: ''}}));
      if (window.__chromeAnswer === 'failing')
        return Promise.resolve(JSON.stringify({ok: false, error: 'Chrome detection failed'}));
    }
    return post(text);
  };
  const entry = document.querySelector('script[type=module]').src.replace('/assets/', '/%61ssets/');
  document.body.replaceChildren();
  const root = document.createElement('div');
  root.id = 'root';
  document.body.append(root);
  return import(entry).then(() => true);
"""


class SwitchableEndpoint:
    """A Chrome for Testing endpoint on 127.0.0.1 whose answer the test picks:
    "good" passes the stand-in's list on, "garbage" answers a page that is no
    list, "nothing" closes the connection without a word."""

    def __init__(self, upstream):
        self.mode = "good"
        endpoint = self
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))

        def answer(request):
            if endpoint.mode == "nothing":
                request.close_connection = True
                request.connection.shutdown(socket.SHUT_RDWR)
                return None
            if endpoint.mode == "garbage":
                return b"<html><body>Service temporarily unavailable</body></html>", "text/html"
            return direct.open(upstream + request.path, timeout=30).read(), "application/json"

        self.http = LoopbackServer(answer)
        self.base_url = self.http.base_url

    def stop(self):
        self.http.stop()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class StartupTest(PageSteps, unittest.TestCase):
    shots = SHOTS

    # ---- helpers ----
    def start(self, home=None, env=None):
        app = QuenvartApp(home=home, env=env).start()
        self.addCleanup(app.cleanup if home is None else app.stop)
        self.app, self.d = app, app.driver
        return app

    def page_text(self):
        return self.d.execute_script("return document.body.innerText;")

    def dialog_text(self):
        return self.d.execute_script(
            "const d = document.querySelector('[role=dialog]'); return d ? d.innerText : null;")

    def wait_for_dialog_text(self, text):
        return self.wait_for(lambda: text in (self.dialog_text() or ""), "the wizard to read " + repr(text))

    def press_and_see_download(self, label):
        """Presses the download button and waits until the download step has
        shown (caught as it is drawn, however fast it passes)."""
        self.d.execute_script("""
            window.__sawDownload = false;
            const seen = () => { if (document.body.innerText.includes('Downloading ChromeDriver...')) window.__sawDownload = true; };
            if (window.__downloadWatch) window.__downloadWatch.disconnect();
            window.__downloadWatch = new MutationObserver(seen);
            window.__downloadWatch.observe(document.body, {subtree: true, childList: true, characterData: true});
            // Counts the download commands the page sends from here on.
            const ipc = window.webkit.messageHandlers.ipc;
            // Held, so that the page keeps using this (patched) object.
            window.__heldHandlers = [window.webkit, window.webkit.messageHandlers, ipc];
            if (!ipc.__counted) {
              const post = ipc.postMessage.bind(ipc);
              ipc.postMessage = (text) => {
                if (JSON.parse(text).cmd === 'download_chromedriver_for_chrome') window.__downloads += 1;
                return post(text);
              };
              ipc.__counted = true;
            }
            window.__downloads = 0;""")
        self.button(label)
        self.wait_for(lambda: self.d.execute_script("return window.__sawDownload;"), "the download step")

    def driver_dir(self, app):
        return os.path.join(app.data_home, "com.quenvart", "chromedriver")

    def record(self, app):
        with open(os.path.join(self.driver_dir(app), "installation.json")) as f:
            return json.load(f)

    def write_record_text(self, app, text):
        with open(os.path.join(self.driver_dir(app), "installation.json"), "w") as f:
            f.write(text)

    def service_running(self):
        return self.app.invoke("get_chromedriver_status").startswith("ChromeDriver is running on port ")

    def install_through_the_wizard(self, button, shot=None):
        """From the driver step: the download, the main view, the service."""
        self.press_and_see_download(button)
        self.wait_for(lambda: self.app.main_view_shown(), "the main view after the download", timeout=120)
        if shot:
            self.shot(shot)
        self.wait_for(self.service_running, "the driver service to run")
        self.assertIsNone(self.dialog_text())

    # ---- the journeys ----
    def test_without_chrome_the_wizard_sends_to_the_download_page_and_checks_again(self):
        opener = tempfile.mkdtemp(prefix="quenvart-opener-")
        self.addCleanup(shutil.rmtree, opener, True)
        opened = os.path.join(opener, "opened.txt")
        with open(os.path.join(opener, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened + "'\n")
        os.chmod(os.path.join(opener, "xdg-open"), 0o755)
        app = self.start(env={"PATH": opener + os.pathsep + os.environ["PATH"]})
        self.wait_for_dialog_text("Download ChromeDriver")
        self.assertTrue(self.d.execute_script(STAGE_CHROME))

        self.wait_for_dialog_text("Google Chrome is not installed on your system. "
                                  "Quenvart requires Chrome to function properly.")
        self.assertIn("Chrome Setup Required", self.page_text())
        self.assertNotIn("Failed to check Chrome installation", self.dialog_text())
        self.shot("07-chrome-missing")

        # The maker's download page goes to the default browser; the wizard stays.
        self.button("Download Google Chrome")
        self.wait_for(lambda: os.path.exists(opened), "the download page in the default browser")
        with open(opened) as f:
            self.assertEqual(f.read(), "https://www.google.com/chrome/\n")
        self.assertIn("Check Again", self.dialog_text())

        # A failing check: its message over the same step; then Chrome is there.
        self.d.execute_script("window.__chromeAnswer = 'failing';")
        self.button("Check Again")
        self.wait_for_dialog_text("Failed to check Chrome installation")
        self.assertIn("Google Chrome is not installed on your system.", self.dialog_text())
        self.shot("08-chrome-check-failed")
        self.d.execute_script("window.__chromeAnswer = 'real';")
        self.button("Check Again")
        self.wait_for_dialog_text("ChromeDriver needs to be downloaded to match your Chrome version.")
        self.assertNotIn("Failed to check Chrome installation", self.dialog_text())

        # Closing the wizard leaves the bare setup page, with nothing to press.
        self.click("//*[@role='dialog']//button[.//*[normalize-space(.)='Close']]", "the close button")
        self.wait_for(lambda: self.dialog_text() is None, "the wizard to close")
        self.assertIn("Chrome Setup Required", self.page_text())
        self.assertEqual(self.d.find_elements("tag name", "button"), [])
        self.assertFalse(app.main_view_shown())
        self.shot("09-wizard-closed")

    def test_first_start_installs_the_driver_then_straight_in_then_the_update(self):
        endpoint = SwitchableEndpoint(shared_standin().base_url)
        self.addCleanup(endpoint.stop)
        env = {"QUENVART_CFT_BASE_URL": endpoint.base_url}
        app = self.start(env=env)
        chrome = app.invoke("detect_chrome_installation")
        self.assertTrue(chrome["is_installed"], "the machine needs Debian's chromium")

        self.wait_for(lambda: "Chrome Setup Required" in self.page_text(), "the setup page")
        self.wait_for_dialog_text("ChromeDriver needs to be downloaded to match your Chrome version.")
        text = self.dialog_text()
        self.assertIn("Chrome Setup", text)
        self.assertIn("Chrome detected: " + chrome["version"], text)
        self.assertIn("Download ChromeDriver", text)
        self.assertFalse(app.main_view_shown())
        self.shot("01-wizard-driver-missing")

        # The progress bar shows while the back end works; the main view opens by itself.
        self.press_and_see_download("Download ChromeDriver")
        self.assertEqual(self.d.execute_script("return window.__downloads;"), 1)
        self.wait_for(lambda: app.main_view_shown(), "the main view after the download", timeout=120)
        self.shot("02-main-view-after-setup")
        self.wait_for(self.service_running, "the driver service that the gate starts")
        installed = self.record(app)
        self.assertEqual(installed["chrome_version"], chrome["version"])
        driver = installed["chromedriver_path"]
        self.assertTrue(os.access(driver, os.X_OK))
        good_digest = digest(driver)
        home = app.home

        # The next start: the main view at once, and no driver service started by the gate.
        app.stop()
        app = self.start(home=home, env=env)
        self.wait_for(lambda: app.main_view_shown(), "the main view on the second start")
        self.assertIsNone(self.dialog_text())
        self.assertNotIn("Chrome Setup Required", self.page_text())
        self.assertEqual(app.invoke("get_chromedriver_status"), "ChromeDriver is not running")
        self.shot("03-second-start")

        # Chrome's version changed (as the record now says another): the gate asks for the update.
        app.stop()
        stale_text = json.dumps(dict(installed, chrome_version="1.0.0.0"), indent=2)
        self.write_record_text(app, stale_text)
        app = self.start(home=home, env=env)
        self.wait_for_dialog_text("ChromeDriver needs to be updated to match your Chrome version.")
        self.assertIn("Update ChromeDriver", self.dialog_text())
        self.shot("04-wizard-update")

        # An endpoint answering garbage, then nothing: the message, the button again,
        # and the installed driver and its record as they were.
        for mode in ("garbage", "nothing"):
            endpoint.mode = mode
            self.press_and_see_download("Update ChromeDriver")
            self.wait_for(lambda: "Failed to download ChromeDriver" in (self.dialog_text() or "")
                          and "Update ChromeDriver" in self.dialog_text(), "the download error (%s)" % mode)
            self.assertEqual(self.d.execute_script("return window.__downloads;"), 1)
            self.shot("05-endpoint-%s" % mode)
            self.assertFalse(app.main_view_shown())
            self.assertEqual(digest(driver), good_digest)
            with open(os.path.join(self.driver_dir(app), "installation.json")) as f:
                self.assertEqual(f.read(), stale_text)

        # The endpoint is back: the retry installs, and the main view opens.
        endpoint.mode = "good"
        self.install_through_the_wizard("Update ChromeDriver", "06-endpoint-back")
        self.assertEqual(self.record(app)["chrome_version"], chrome["version"])
        self.assertEqual(digest(driver), good_digest)

    def test_a_download_that_stops_halfway_fails_and_the_retry_installs(self):
        # A stand-in of its own: its archive stops coming halfway on the first
        # request only, and a rerun of this test needs that first request again.
        standin = CftStandin().start()
        self.addCleanup(standin.stop)
        # It makes its archive on the first request: beforehand, so that the
        # stall is the only pause however busy the machine is.
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.assertGreater(len(direct.open(standin.base_url + "/zips/good.zip", timeout=120).read()), 0)
        app = self.start(env={"QUENVART_CFT_BASE_URL": standin.base_url + "/stall-once"})
        self.wait_for_dialog_text("ChromeDriver needs to be downloaded to match your Chrome version.")

        # Nothing arrives after the first half: after half a minute without a
        # byte the back end gives up, and the wizard says so and offers the button.
        self.press_and_see_download("Download ChromeDriver")
        self.wait_for(lambda: "Failed to download ChromeDriver" in (self.dialog_text() or "")
                      and "Download ChromeDriver" in self.dialog_text(), "the download error", timeout=240)
        self.shot("10-download-stalled")
        self.assertEqual(self.d.execute_script("return window.__downloads;"), 1)
        self.assertFalse(app.main_view_shown())
        folder = self.driver_dir(app)
        self.assertFalse(os.path.exists(os.path.join(folder, "chromedriver")))
        self.assertFalse(os.path.exists(os.path.join(folder, "installation.json")))

        self.install_through_the_wizard("Download ChromeDriver", "11-retry-after-stall")
        self.assertTrue(os.access(self.record(app)["chromedriver_path"], os.X_OK))


if __name__ == "__main__":
    unittest.main(verbosity=2)
