#!/usr/bin/env python3
"""The web view with a large fleet: the page's first render, one change's latency to the page,
and what live pages cost the supervisor.

The simulator serves N instruments (1000 by default) to "linescope-cli supervise --web". Then:
- first render: headless Chromium opens the page until every row is known and the summary says
  the whole fleet is connected (target: at most 2 s), the worst of a few loads;
- latency: an alarm is raised or cleared on one instrument at a time; the time from the
  supervisor's JSON first showing the new lamp to the page showing it (target: p95 at most 1 s);
- cost: the supervisor's processor time over a window with L live pages (20 by default) against
  the same window with none, before and after (target: at most 1.05).

    bench/web_view/web_view.py [--build BUILD] [--instruments 1000] [--pages 20]
                               [--changes 10] [--window-seconds 20] [--base-address 127.0.150.1]

Exit status 0 when every target is met, 1 when one is not, 77 when Chromium cannot start.
"""

import argparse
import json
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_until(condition, seconds, what):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise SystemExit(f"web_view: not within {seconds} s: {what}")
        time.sleep(0.05)


class LivePage(threading.Thread):
    """One live page's stream, read as fast as it comes, as a browser would."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.bytes = 0
        self.stop = False

    def run(self):
        with socket.create_connection(("127.0.0.1", self.port)) as link:
            link.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            link.settimeout(0.5)
            while not self.stop:
                try:
                    data = link.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    return
                self.bytes += len(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(pathlib.Path(__file__).resolve().parents[2] / "build"))
    parser.add_argument("--instruments", type=int, default=1000)
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--changes", type=int, default=10)
    parser.add_argument("--window-seconds", type=float, default=20)
    parser.add_argument("--base-address", default="127.0.150.1")
    args = parser.parse_args()
    build = pathlib.Path(args.build)

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError as error:
        print(f"web_view: python3-selenium is missing ({error})")
        return 77

    with tempfile.TemporaryDirectory(prefix="linescope-web-view-") as folder:
        folder = pathlib.Path(folder)
        sim = subprocess.Popen(
            [str(build / "simulator/m318v-sim"), "--instruments", str(args.instruments),
             "--address-base", args.base_address, "--list-file",
             str(folder / "M318V_QVM_history.txt"), "--quiet"],
            stdout=subprocess.PIPE, text=True)
        ready = sim.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise SystemExit(f"web_view: the simulator did not start: {ready}")
        first_address = ready[2]
        environment = dict(os.environ, LINESCOPE_SETTINGS=str(folder / "settings.ini"))
        supervisor = subprocess.Popen(
            [str(build / "cli/linescope-cli"), "supervise", "--install-dir", str(folder),
             "--web", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=environment)
        port = 0
        for line in supervisor.stdout:
            event = json.loads(line)
            if event.get("event") == "web":
                port = event["port"]
                break
        subprocess.Popen(["cat"], stdin=supervisor.stdout, stdout=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{port}"

        def fleet():
            with urllib.request.urlopen(base + "/api/fleet", timeout=10) as reply:
                return json.load(reply)

        driver = None
        try:
            wait_until(lambda: fleet()["summary"]["connected"] == args.instruments, 300,
                       "every instrument connected")
            options = webdriver.ChromeOptions()
            options.binary_location = CHROMIUM
            for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                             "--disable-dev-shm-usage", "--window-size=1280,900"):
                options.add_argument(argument)
            try:
                driver = webdriver.Chrome(service=Service(DRIVER), options=options)
            except Exception as error:
                print(f"web_view: Chromium cannot start: {str(error).splitlines()[0]}")
                return 77

            # The first render: from asking for the page to the whole fleet known and drawn.
            whole = f"connected {args.instruments}/{args.instruments}"
            renders = []
            for _ in range(3):
                driver.get("about:blank")
                started = time.monotonic()
                driver.get(base + "/")
                wait_until(lambda: driver.execute_script(
                    "return document.getElementById('link').textContent === 'live' && "
                    "document.querySelectorAll('#rows tr:not(.spacer)').length > 0 && "
                    "document.getElementById('summary').textContent.startsWith(arguments[0]);",
                    whole), 30, "the page drawn")
                renders.append(time.monotonic() - started)

            # One change at a time: the instrument's row filtered into view, its lamp timed.
            rows = fleet()["instruments"]
            latencies = []
            octets = [int(part) for part in first_address.split(".")]
            for change in range(args.changes):
                index = (change * 97) % len(rows)
                name = rows[index]["name"]
                box = driver.find_element(By.ID, "filter")
                driver.execute_script("arguments[0].value = arguments[1];"
                                      "arguments[0].dispatchEvent(new Event('input'));", box, name)
                want = "red" if fleet()["instruments"][index]["lamp"] != "red" else "green"
                value = (octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3]) + index
                address = ".".join(str((value >> shift) & 255) for shift in (24, 16, 8, 0))
                with socket.create_connection((address, 24789), timeout=5) as link:
                    link.sendall(b"SIM:ALARM LOS,%d\n" % (1 if want == "red" else 0))
                driver.execute_script(
                    "window.seenAt = 0; const name = arguments[0], want = arguments[1];"
                    "const look = () => { for (const tr of document.querySelectorAll('#rows tr'))"
                    " if (tr.dataset.name === name && tr.dataset.lamp === want) {"
                    " window.seenAt = Date.now(); return true; } return false; };"
                    "if (!look()) { const o = new MutationObserver(() => { if (look())"
                    " o.disconnect(); }); o.observe(document.getElementById('rows'),"
                    " {childList: true, subtree: true}); }", name, want)
                served = 0
                end = time.monotonic() + 30
                while not served and time.monotonic() < end:
                    if fleet()["instruments"][index]["lamp"] == want:
                        served = time.time()
                    else:
                        time.sleep(0.1)
                wait_until(lambda: driver.execute_script("return window.seenAt;") > 0, 10,
                           f"{name} {want} on the page")
                shown = driver.execute_script("return window.seenAt;") / 1000.0
                latencies.append(max(0.0, shown - served))
            driver.quit()
            driver = None

            # The supervisor's processor time with live pages against without, around it.
            def window(pages):
                readers = [LivePage(port) for _ in range(pages)]
                for reader in readers:
                    reader.start()
                if pages:
                    wait_until(lambda: all(r.bytes > 0 for r in readers), 30, "pages live")
                before = cpu_seconds(supervisor.pid)
                time.sleep(args.window_seconds)
                used = cpu_seconds(supervisor.pid) - before
                window.bytes = sum(r.bytes for r in readers) / max(1, pages)
                for reader in readers:
                    reader.stop = True
                for reader in readers:
                    reader.join()
                return used

            quiet_before = window(0)
            live = window(args.pages)
            page_bytes = window.bytes
            quiet_after = window(0)
        finally:
            if driver is not None:
                driver.quit()
            supervisor.terminate()
            supervisor.wait(timeout=60)
            sim.terminate()
            sim.wait(timeout=60)

    quiet = (quiet_before + quiet_after) / 2
    share = live / quiet if quiet > 0 else float("inf")
    latencies = latencies or [0.0]
    p95 = sorted(latencies)[max(0, int(round(0.95 * len(latencies))) - 1)]
    print(f"instruments {args.instruments}")
    print(f"first render: worst {max(renders):.2f} s of {[round(r, 2) for r in renders]} "
          f"(target <= 2 s)")
    print(f"change to page: p95 {p95:.3f} s, median {statistics.median(latencies):.3f} s over "
          f"{len(latencies)} changes (target p95 <= 1 s)")
    print(f"supervisor processor time over {args.window_seconds:.0f} s: none {quiet:.2f} s "
          f"({quiet_before:.2f}, {quiet_after:.2f}), {args.pages} live pages {live:.2f} s, "
          f"ratio {share:.3f} (target <= 1.05); {page_bytes / 1024:.0f} KiB sent to each page")
    met = max(renders) <= 2.0 and p95 <= 1.0 and share <= 1.05
    print("targets met" if met else "a target was missed")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
