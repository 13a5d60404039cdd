"""Per-element reading of table cells with python3-selenium, the peer of the
engine's structured_extract in selenium_bench.

Reads a JSON job from standard input:
  {"driver": "http://127.0.0.1:PORT", "chrome_args": [...], "repeats": N,
   "workloads": [{"url": ..., "rows": selector, "columns": [{"selector": css or "", "attribute": "text" | name}]}]}
and opens its own session on that chromedriver. For each workload and each
repeat it finds the rows, then for every cell finds the element inside the row
(one request) and reads its text or attribute (one more), as a WebDriver
script does that reads element by element. Writes one JSON line:
  [{"median_ms": ..., "cells": [[...], ...]}, ...]
"""
import json
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By


def by_of(selector):
    return By.XPATH if selector.startswith("//") or selector.startswith("(//") else By.CSS_SELECTOR


def read_table(driver, workload):
    rows = driver.find_elements(by_of(workload["rows"]), workload["rows"])
    table = []
    for row in rows:
        cells = []
        for column in workload["columns"]:
            element = row
            if column.get("selector"):
                try:
                    element = row.find_element(By.CSS_SELECTOR, column["selector"])
                except WebDriverException:
                    cells.append("")
                    continue
            attribute = column.get("attribute", "text")
            if attribute == "text":
                cells.append(element.text)
            else:
                cells.append(element.get_dom_attribute(attribute) or "")
        table.append(cells)
    return table


def main():
    job = json.load(sys.stdin)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in job["chrome_args"]:
        options.add_argument(arg)
    driver = webdriver.Remote(command_executor=job["driver"], options=options)
    try:
        out = []
        for workload in job["workloads"]:
            driver.get(workload["url"])
            times = []
            table = []
            for _ in range(job["repeats"]):
                start = time.perf_counter()
                table = read_table(driver, workload)
                times.append((time.perf_counter() - start) * 1000.0)
            times.sort()
            out.append({"median_ms": times[len(times) // 2], "cells": table})
        print(json.dumps(out))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
