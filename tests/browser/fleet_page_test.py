#!/usr/bin/env python3
"""The web view's fleet page in a real browser (headless Chromium through its driver).

Starts the simulator and "linescope-cli supervise --web", opens the page and checks: no console
error, an alarm as a red lamp within 2 s of the supervisor seeing it, a stalled instrument as not
answering within two status periods, a dropped link as lost, filtering and sorting, the page
saying when it lost the supervisor and coming back when the supervisor does. Saves a screenshot
in the folder given. Exits with 77 (skipped) only where Chromium cannot start, saying why.
"""

import argparse
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
STATUS_PERIOD_S = 5
SLOWDOWN = max(1.0, float(os.environ.get("LINESCOPE_TEST_SLOWDOWN", "1") or 1))
# The list file takes no "=" or "," in a name; the third is markup all the same.
NAMES = ["Bravo", "alpha", "<script>alert(\"x\")</script><b>'q' & co</b>", "Delta"]


def deadline(seconds):
    return seconds * SLOWDOWN


def wait_until(condition, seconds, what):
    """Polls the condition until it holds; fails with what was awaited when time is up."""
    end = time.monotonic() + deadline(seconds)
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            said = what() if callable(what) else what
            raise AssertionError(f"not within {deadline(seconds):.0f} s: {said}")
        time.sleep(0.05)


def skip(reason, installed=True):
    """Skips; a missing package fails instead where the set-up installs them."""
    if not installed and os.environ.get("LINESCOPE_REQUIRE_BROWSER") == "1":
        print(f"browser test: {reason} (scripts/setup.sh installs it)", file=sys.stderr)
        sys.exit(1)
    print(f"browser test skipped: {reason}")
    sys.exit(SKIP)


def address_base():
    """Loopback addresses of this process's own, so parallel tests do not meet."""
    pid = os.getpid() % (50 * 256)
    return f"127.{200 + pid // 256}.{pid % 256}.1"


class Fleet:
    """The simulator and the supervisor, in a folder of their own."""

    def __init__(self, cli, sim, folder):
        self.cli = cli
        self.folder = pathlib.Path(folder)
        self.sim = subprocess.Popen(
            [sim, "--instruments", str(len(NAMES)), "--address-base", address_base(), "--quiet"],
            stdout=subprocess.PIPE, text=True)
        ready = self.sim.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise AssertionError(f"the simulator did not start: {ready}")
        self.first = ready[2]
        first = [int(part) for part in self.first.split(".")]
        lines = []
        for k, name in enumerate(NAMES):
            address = ".".join(str(part) for part in first[:3] + [first[3] + k])
            lines.append(f"IP={address},Addr=1,Name={name},Last=Never,Location=Rack {k + 1}\n")
        (self.folder / "M318V_QVM_history.txt").write_text("".join(lines))
        # A stalled reply is waited for longer than the test looks at it.
        (self.folder / "settings.ini").write_text("[General]\nSocketTimeout=60\n")
        self.supervisor = None
        self.port = 0

    def start_supervisor(self, port=0):
        environment = dict(os.environ, LINESCOPE_SETTINGS=str(self.folder / "settings.ini"))
        self.supervisor = subprocess.Popen(
            [self.cli, "supervise", "--install-dir", str(self.folder), "--web", str(port)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=environment)
        for line in self.supervisor.stdout:
            event = json.loads(line)
            if event.get("event") == "web":
                self.port = event["port"]
                break
        else:
            raise AssertionError("the supervisor ended before it served the web view")
        # Its later lines are read away, so it never waits on a full pipe.
        subprocess.Popen(["cat"], stdin=self.supervisor.stdout, stdout=subprocess.DEVNULL)

    def stop_supervisor(self):
        if self.supervisor is not None:
            self.supervisor.terminate()
            self.supervisor.wait(timeout=deadline(30))
            self.supervisor = None

    def control(self, k, command):
        first = [int(part) for part in self.first.split(".")]
        address = ".".join(str(part) for part in first[:3] + [first[3] + k - 1])
        with socket.create_connection((address, 24789), timeout=5) as link:
            link.sendall(command.encode() + b"\n")

    def fleet(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/api/fleet", timeout=5) as r:
            return {row["name"]: row for row in json.load(r)["instruments"]}

    def close(self):
        self.stop_supervisor()
        self.sim.terminate()
        self.sim.wait(timeout=30)


def start_browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        skip(f"python3-selenium is not installed ({error})", installed=False)
    for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(program):
            skip(f"{program} is not installed", installed=False)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,720", "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    except Exception as error:  # the driver reports a browser that cannot start in many ways
        skip(f"Chromium cannot start here: {str(error).splitlines()[0]}")


def severe(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def rows(driver):
    """The rows the page shows, as (name, lamp) in order."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#rows tr:not(.spacer)'))"
        ".map(tr => [tr.dataset.name, tr.dataset.lamp || '']);")


def lamp_of(driver, name):
    return dict((n, lamp) for n, lamp in rows(driver)).get(name)


def run(fleet, driver, screenshot):
    from selenium.webdriver.common.by import By

    fleet.start_supervisor()
    driver.get(f"http://127.0.0.1:{fleet.port}/")
    link = driver.find_element(By.ID, "link")
    wait_until(lambda: link.text == "live", 10, "the page is live")
    wait_until(lambda: all(lamp_of(driver, n) == "green" for n in NAMES), 30,
               lambda: f"every lamp green: the page shows {rows(driver)}, the supervisor "
                       f"{[(n, r['lamp']) for n, r in fleet.fleet().items()]}")
    # The name that is markup is shown as its text, and nothing ran.
    texts = driver.execute_script(
        "return Array.from(document.querySelectorAll('#rows td[data-key=name]'))"
        ".map(td => td.textContent);")
    assert NAMES[2] in texts, texts
    assert not driver.find_elements(By.CSS_SELECTOR, "#rows b, #rows script"), "markup from a name"
    summary = driver.find_element(By.ID, "summary").text
    assert summary == f"connected 4/4 \u00b7 red 0 \u00b7 lost 0", summary

    # An alarm: red on the page within 2 s of the supervisor's seeing it.
    fleet.control(1, "SIM:ALARM LOS")
    wait_until(lambda: fleet.fleet()["Bravo"]["lamp"] == "red", 30, "the supervisor sees red")
    seen = time.monotonic()
    wait_until(lambda: lamp_of(driver, "Bravo") == "red", 2, "a red lamp on the page")
    print(f"red on the page {time.monotonic() - seen:.2f} s after the supervisor saw it")

    # A stall: not answering within two status periods (and the margin a queued poll needs).
    fleet.control(2, "SIM:STALL 120")
    stalled = time.monotonic()
    wait_until(lambda: lamp_of(driver, "alpha") == "not-answering", 2 * STATUS_PERIOD_S + 6,
               "not answering")
    print(f"not answering on the page {time.monotonic() - stalled:.1f} s after the stall")

    # A dropped link: lost, with the minutes left before reconnection gives up.
    fleet.control(4, "SIM:DROP 300")
    wait_until(lambda: lamp_of(driver, "Delta") == "lost", 30, "a lost link")
    cell = driver.find_element(By.CSS_SELECTOR, "#rows tr[data-name=Delta] td[data-key=lamp]")
    assert "min left" in cell.text, cell.text
    wait_until(lambda: "red 1" in driver.find_element(By.ID, "summary").text, 2, "the summary")

    # Filtering by typed text, then sorting by a column and back.
    box = driver.find_element(By.ID, "filter")
    box.send_keys("ALP")
    wait_until(lambda: [n for n, _ in rows(driver)] == ["alpha"], 2, "only alpha shown")
    box.clear()
    box.send_keys("rack 4")
    wait_until(lambda: [n for n, _ in rows(driver)] == ["Delta"], 2, "filtered by location")
    driver.execute_script("const f = document.getElementById('filter'); f.value = '';"
                          "f.dispatchEvent(new Event('input'));")
    wait_until(lambda: len(rows(driver)) == 4, 2, "every row again")
    by_name = sorted(NAMES, key=str.lower)
    wait_until(lambda: [n for n, _ in rows(driver)] == by_name, 2, "sorted by name")
    header = driver.find_element(By.CSS_SELECTOR, "th[data-key=name]")
    header.click()
    wait_until(lambda: [n for n, _ in rows(driver)] == by_name[::-1], 2, "by name, downwards")
    driver.find_element(By.CSS_SELECTOR, "th[data-key=lamp]").click()
    wait_until(lambda: [l for _, l in rows(driver)][:3] == ["red", "not-answering", "lost"], 2,
               "the worst lamps first")
    driver.save_screenshot(str(screenshot))

    # The supervisor goes: the page says so; it comes back on its port: the page is live again.
    port = fleet.port
    fleet.stop_supervisor()
    wait_until(lambda: link.get_attribute("class") == "link-lost", 8, "the supervisor lost")
    fleet.start_supervisor(port)
    wait_until(lambda: link.text == "live", 15, "live again after the restart")
    wait_until(lambda: lamp_of(driver, "Bravo") == "red", 30, "the alarm again")

    # A name leads to the instrument's own page.
    driver.find_element(By.CSS_SELECTOR, "#rows tr[data-name=Bravo] td[data-key=name] a").click()
    wait_until(lambda: "Bravo" in driver.find_element(By.TAG_NAME, "h1").text, 5,
               "the instrument's page")
    state = driver.find_element(By.ID, "state").text
    assert state == "red", state

    # A lost stream's reconnection logs a failed request; nothing else may be logged as an error.
    errors = [e for e in severe(driver) if "/api/events" not in e["message"]]
    assert not errors, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--out", required=True, help="the folder the screenshot goes in")
    args = parser.parse_args()
    driver = start_browser()
    pathlib.Path(args.out).mkdir(parents=True, exist_ok=True)
    screenshot = pathlib.Path(args.out) / "web-fleet.png"
    with tempfile.TemporaryDirectory(prefix="linescope-browser-") as folder:
        fleet = Fleet(args.cli, args.sim, folder)
        try:
            # Errors before the supervisor goes away count too: looked at once here.
            run(fleet, driver, screenshot)
        finally:
            driver.quit()
            fleet.close()
    print(f"screenshot: {screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
