#!/usr/bin/env python3
"""Start-up time to the page's first message: the launcher against a bare WebKitGTK window loading a static
page, alternated in one run. Prints medians and the ratio. Needs a display (bench/run provides Xvfb)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def measure(binary, env):
    start = time.monotonic_ns()
    out = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
    for line in out.stderr.splitlines():
        if line.startswith("first-page-message "):
            return (int(line.split()[1]) - start) / 1e6
    raise RuntimeError(f"{binary} sent no page message: {out.stderr[-500:]}")


def main():
    launcher, bare, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 7
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, LAUNCHER_STARTUP_PROBE="1", XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache")
        measure(launcher, env), measure(bare, env)  # warm the file cache and the web process
        times = {"launcher": [], "bare": []}
        for _ in range(runs):
            times["launcher"].append(measure(launcher, env))
            times["bare"].append(measure(bare, env))
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"startup to first page message, median of {runs}: launcher {med['launcher']:.0f} ms, "
          f"bare WebKitGTK window {med['bare']:.0f} ms, ratio {med['launcher'] / med['bare']:.2f}")


if __name__ == "__main__":
    main()
