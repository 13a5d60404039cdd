#!/usr/bin/python3
"""The engine benchmark's 50-step flow written with python3-selenium.

Usage: selenium_flow.py DRIVER_URL PAGE_URL ROUNDS
Opens a headless Chromium session on the given chromedriver (not timed), runs
navigate + ROUNDS x (type, choose, click, exists, text contains, scroll, wait
for element) and prints the seconds the steps took, then quits.
"""
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException
from selenium.webdriver.common.by import By

driver_url, page_url, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
profile = tempfile.mkdtemp(prefix="selenium-bench-")

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for arg in ["--headless", "--window-size=1024,768", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-dev-shm-usage", "--user-data-dir=" + profile]:
    options.add_argument(arg)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")

driver = webdriver.Remote(command_executor=driver_url, options=options)
# The driver's own "displayed" endpoint, which the engine uses too.
driver.command_executor._commands["benchElementDisplayed"] = ("GET", "/session/$sessionId/element/$id/displayed")
try:
    driver.implicitly_wait(0)
    colors = ["red", "green", "blue"]
    start = time.perf_counter()
    driver.get(page_url)
    results = []
    for i in range(rounds):
        name = driver.find_element(By.CSS_SELECTOR, "#name")
        name.clear()
        name.send_keys("hello %d" % i)
        select = driver.find_element(By.CSS_SELECTOR, "#color")
        select.find_element(By.XPATH, "//option[@value='%s']" % colors[i % 3]).click()
        driver.find_element(By.CSS_SELECTOR, "#go").click()
        try:
            driver.find_element(By.CSS_SELECTOR, "#out")
            results.append(True)
        except NoSuchElementException:
            results.append(False)
        text = driver.find_element(By.CSS_SELECTOR, "#out").text
        results.append(("hello %d" % i) in text.lower())
        driver.execute_script("window.scrollBy(0, 100)")
        element = driver.find_element(By.CSS_SELECTOR, "#out")
        driver.execute("benchElementDisplayed", {"id": element.id})
    elapsed = time.perf_counter() - start
    if not all(results):
        print("unexpected results: %r" % results, file=sys.stderr)
        sys.exit(1)
    print("%.6f" % elapsed)
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
