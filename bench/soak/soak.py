#!/usr/bin/env python3
"""A long run of the console supervisor against a simulated fleet with the embedded database.

200 instruments play the demo scenario at ten times real time; the supervisor records them into
an SQLite results database made by qvm-install. Its resident memory is sampled at a fixed
interval; at the end the figures are printed: memory per sample, the last quarter's mean against
the second quarter's (flat: within 5 %), rows stored per second, and every line the supervisor
wrote to standard error or that reports a results-database failure (there must be none).

    bench/soak/soak.py [--minutes 60] [--instruments 200] [--sample-seconds 60]
                       [--base-address 127.0.120.1] [--port 24789] [--build BUILD]

Exit status 0 when the memory stayed flat, rows were stored and no error was logged.
"""

import argparse
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

ERROR_TEXTS = ("Results database", "not recorded", "write failed")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def stored_rows(database):
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=30)
    try:
        tables = [name for (name,) in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")]
        runs = {row[0] for row in connection.execute('SELECT "Test Run" FROM "TestRuns"')}
        total = 0
        for table in tables:
            columns = [c[1] for c in connection.execute(f'PRAGMA table_info("{table}")')]
            if "Test Run" in columns and table not in ("TestRuns", "RunEvents"):
                total += connection.execute(f'SELECT COUNT(*) FROM "{table}"').fetchone()[0]
        return total, len(runs)
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--instruments", type=int, default=200)
    parser.add_argument("--sample-seconds", type=float, default=60)
    parser.add_argument("--base-address", default="127.0.120.1")
    parser.add_argument("--port", type=int, default=24789)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sim = os.path.join(build, "simulator/m318v-sim")
    cli = os.path.join(build, "cli/linescope-cli")
    install = os.path.join(build, "install/qvm-install")

    with tempfile.TemporaryDirectory(prefix="linescope-soak-") as folder:
        settings = os.path.join(folder, "settings.ini")
        with open(settings, "w") as out:
            out.write(f"[General]\nInstallDir={folder}\n")
        env = dict(os.environ, LINESCOPE_SETTINGS=settings)
        made = subprocess.run([install, "create"], env=env, capture_output=True, text=True)
        database = os.path.join(folder, "Database", "VellDatabase.mdb")
        # The install utility starts its scripts and returns; they finish on their own.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not os.path.exists(database) or
                                               os.path.exists(database + "-journal")):
            time.sleep(0.2)
        time.sleep(1)
        if not os.path.exists(database):
            print(f"soak: qvm-install made no database at {database}:\n{made.stderr}",
                  file=sys.stderr)
            return 2

        simulator = subprocess.Popen(
            [sim, "--instruments", str(args.instruments), "--address-base", args.base_address,
             "--port", str(args.port), "--scenario", "demo", "--time-scale", "10", "--quiet",
             "--list-file", os.path.join(folder, "M318V_QVM_history.txt")],
            stdout=subprocess.PIPE, text=True)
        ready = simulator.stdout.readline()
        if not ready.startswith("ready"):
            print("soak: the simulator did not start", file=sys.stderr)
            simulator.kill()
            return 2

        duration = int(args.minutes * 60)
        log_path = os.path.join(folder, "supervise.out")
        err_path = os.path.join(folder, "supervise.err")
        with open(log_path, "w") as log, open(err_path, "w") as err:
            supervisor = subprocess.Popen(
                [cli, "supervise", "--install-dir", folder, "--answer", "yes", "--duration",
                 str(duration), "--database",
                 f"Driver=SQLite3;Database={database};FKSupport=1;Timeout=60000"],
                env=env, stdout=log, stderr=err)
            started = time.monotonic()
            samples = []
            while supervisor.poll() is None:
                time.sleep(min(args.sample_seconds, max(0.1, duration + 30 -
                                                        (time.monotonic() - started))))
                if supervisor.poll() is None:
                    samples.append((time.monotonic() - started, rss_kib(supervisor.pid)))
                if time.monotonic() - started > duration + 120:
                    supervisor.terminate()
            elapsed = time.monotonic() - started
        simulator.terminate()
        simulator.wait(timeout=30)

        rows, runs = stored_rows(database)
        with open(err_path) as err:
            errors = [line.rstrip() for line in err if line.strip()]
        with open(log_path) as log:
            errors += [line.rstrip() for line in log
                       if any(text in line for text in ERROR_TEXTS)]

        print(f"soak: {args.instruments} instruments, demo scenario at 10 x time, "
              f"{elapsed:.0f} s, exit {supervisor.returncode}")
        for at, kib in samples:
            print(f"  {at:7.0f} s  resident {kib / 1024:7.1f} MiB")
        flat = True
        if len(samples) >= 4:
            quarter = len(samples) // 4
            second = [k for _, k in samples[quarter:2 * quarter]]
            last = [k for _, k in samples[-quarter:]]
            ratio = (sum(last) / len(last)) / (sum(second) / len(second))
            flat = ratio <= 1.05
            print(f"  last quarter / second quarter of resident memory: {ratio:.3f} "
                  f"(flat within 5 %: {'yes' if flat else 'NO'})")
        else:
            print("  too few samples to judge the memory's trend")
        print(f"  rows stored: {rows} in {runs} test runs, {rows / max(elapsed, 1):.0f} rows/s")
        print(f"  errors logged: {len(errors)}")
        for line in errors[:20]:
            print(f"    {line}")
        ok = flat and rows > 0 and not errors and supervisor.returncode == 0
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
