"""The start-up gate and the Chrome setup wizard in the real window: a fresh
data folder goes through the wizard, which installs the driver from the
loopback Chrome for Testing stand-in, to the main view with the driver service
running; the next start goes straight in. A Chrome version change, a corrupt
installation record, a driver file that cannot be run and an endpoint that
answers garbage or nothing all stop at the wizard with a clear message, leave
the working installation alone, and can be retried."""

import hashlib
import http.server
import json
import os
import socket
import threading
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from quenvart_e2e import PageSteps, QuenvartApp, shared_standin

SHOTS = "startup"
LIST_PATH = "/chrome-for-testing/known-good-versions-with-downloads.json"


class SwitchableEndpoint:
    """A Chrome for Testing endpoint on 127.0.0.1 whose answer the test picks:
    "good" passes the stand-in's list on, "garbage" answers a page that is no
    list, "nothing" closes the connection without a word."""

    def __init__(self, upstream):
        self.mode = "good"
        endpoint = self
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if endpoint.mode == "nothing":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if endpoint.mode == "garbage":
                    body, kind = b"<html><body>Service temporarily unavailable</body></html>", "text/html"
                else:
                    body, kind = direct.open(upstream + self.path, timeout=30).read(), "application/json"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base_url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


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

    # ---- journeys ----
    def test_first_start_installs_the_driver_and_the_next_start_goes_straight_in(self):
        app = self.start()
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
        self.wait_for(lambda: app.main_view_shown(), "the main view after the download", timeout=120)
        self.shot("02-main-view-after-setup")
        self.wait_for(self.service_running, "the driver service that the gate starts")
        installed = self.record(app)
        self.assertEqual(installed["chrome_version"], chrome["version"])
        self.assertTrue(os.access(installed["chromedriver_path"], os.X_OK))
        home = app.home

        # The next start: the main view at once, and no driver service started by the gate.
        app.stop()
        again = self.start(home=home)
        self.wait_for(lambda: again.main_view_shown(), "the main view on the second start")
        self.assertIsNone(self.dialog_text())
        self.assertNotIn("Chrome Setup Required", self.page_text())
        self.assertEqual(again.invoke("get_chromedriver_status"), "ChromeDriver is not running")
        self.shot("03-second-start")

        # Chrome's version changed (as the record now says another): the gate asks for the update.
        again.stop()
        stale = dict(installed, chrome_version="1.0.0.0")
        self.write_record_text(again, json.dumps(stale, indent=2))
        third = self.start(home=home)
        self.wait_for_dialog_text("ChromeDriver needs to be updated to match your Chrome version.")
        self.assertIn("Update ChromeDriver", self.dialog_text())
        self.shot("04-wizard-update")
        self.install_through_the_wizard("Update ChromeDriver")
        self.assertEqual(self.record(third)["chrome_version"], chrome["version"])

    def test_bad_installations_and_endpoints_stop_at_the_wizard_and_can_be_retried(self):
        endpoint = SwitchableEndpoint(shared_standin().base_url)
        self.addCleanup(endpoint.stop)
        env = {"QUENVART_CFT_BASE_URL": endpoint.base_url}
        first = self.start(env=env)
        first.pass_gate()
        home = first.home
        installed = self.record(first)
        driver = installed["chromedriver_path"]
        good_digest = digest(driver)
        first.stop()

        # A record for another Chrome, and an endpoint answering garbage, then nothing.
        stale_text = json.dumps(dict(installed, chrome_version="1.0.0.0"), indent=2)
        self.write_record_text(first, stale_text)
        endpoint.mode = "garbage"
        app = self.start(home=home, env=env)
        self.wait_for_dialog_text("Update ChromeDriver")
        for mode in ("garbage", "nothing"):
            endpoint.mode = mode
            self.press_and_see_download("Update ChromeDriver")
            self.wait_for(lambda: "Failed to download ChromeDriver" in (self.dialog_text() or "")
                          and "Update ChromeDriver" in self.dialog_text(), "the download error (%s)" % mode)
            self.assertEqual(self.d.execute_script("return window.__downloads;"), 1)
            self.shot("05-endpoint-%s" % mode)
            self.assertFalse(app.main_view_shown())
            # The working driver and its record are as they were.
            self.assertEqual(digest(driver), good_digest)
            with open(os.path.join(self.driver_dir(app), "installation.json")) as f:
                self.assertEqual(f.read(), stale_text)
        # The endpoint is back: the retry installs.
        endpoint.mode = "good"
        self.install_through_the_wizard("Update ChromeDriver", "06-endpoint-back")
        self.assertEqual(digest(driver), good_digest)
        app.stop()

        # A corrupt record: the driver file counts as an installation of unknown version.
        self.write_record_text(app, '{"chrome_version": "1')
        app = self.start(home=home, env=env)
        self.wait_for_dialog_text("ChromeDriver needs to be updated to match your Chrome version.")
        self.shot("07-corrupt-record")
        self.install_through_the_wizard("Update ChromeDriver")
        self.assertEqual(self.record(app)["chromedriver_path"], driver)
        app.stop()

        # A driver file that cannot be run.
        os.chmod(driver, 0o644)
        app = self.start(home=home, env=env)
        self.wait_for_dialog_text("ChromeDriver needs to be updated to match your Chrome version.")
        self.shot("08-driver-not-executable")
        self.install_through_the_wizard("Update ChromeDriver")
        self.assertTrue(os.access(driver, os.X_OK))

    def test_closing_the_wizard_leaves_the_bare_setup_page(self):
        app = self.start()
        self.wait_for_dialog_text("Download ChromeDriver")
        self.d.find_element(By.CSS_SELECTOR, "[role=dialog] button .sr-only").find_element(By.XPATH, "..").click()
        self.wait_for(lambda: self.dialog_text() is None, "the wizard to close")
        self.assertIn("Chrome Setup Required", self.page_text())
        self.assertEqual(self.d.find_elements(By.TAG_NAME, "button"), [])
        self.assertFalse(app.main_view_shown())
        self.shot("09-wizard-closed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
