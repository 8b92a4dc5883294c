#!/usr/bin/env python3
"""Start-up time of the launcher against a bare WebKitGTK window that loads a static page whose script posts
one message (bench/bare_webview.c), alternated in one run; and the size of the page's script as the
launcher stores it. Prints medians and ratios; it never fails on a timing. Needs a display and a session
bus (bench/startup provides Xvfb and dbus-run-session).

  startup.py LAUNCHER BARE_WEBVIEW [RUNS]

Two times of the launcher, both from one run of it (LAUNCHER_STARTUP_PROBE=login, test builds only):
  first page message   the page's first call over the bridge
  login page shown     the page's report that its login page is being drawn (the frame after it mounted)
Each is divided by the bare window's time to its one message, measured in the same run.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def probe_lines(binary, env, wanted):
    """Starts `binary` and gives {line name: milliseconds since the start} once it has ended."""
    start = time.monotonic_ns()
    out = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
    found = {}
    for line in out.stderr.splitlines():
        name, _, value = line.partition(" ")
        if name in wanted and value.isdigit():
            found[name] = (int(value) - start) / 1e6
    missing = [name for name in wanted if name not in found]
    if missing:
        raise RuntimeError(f"{binary} wrote no {', '.join(missing)} (exit {out.returncode}): {out.stderr[-500:]}")
    return found


def page_script_sizes(launcher):
    """(file, plain bytes, stored bytes) of each script of the page, from the asset packer's table."""
    table = Path(launcher).resolve().parent / "generated" / "page_assets.cpp"
    pattern = re.compile(r"^// (/\S+\.js): (\d+) bytes, (\d+) stored$", re.M)
    return [(name, int(plain), int(stored)) for name, plain, stored in pattern.findall(table.read_text())]


def main():
    launcher, bare, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 7
    first, login = "first-page-message", "login-page-shown"
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache")
        launcher_env = dict(env, LAUNCHER_STARTUP_PROBE="login")
        # Warm the file cache and the web process; the first start also writes the settings file, as on a
        # player's machine after the first start.
        probe_lines(launcher, launcher_env, [first, login])
        probe_lines(bare, env, [first])
        times = {"launcher first": [], "launcher login": [], "bare": []}
        for _ in range(runs):
            seen = probe_lines(launcher, launcher_env, [first, login])
            times["launcher first"].append(seen[first])
            times["launcher login"].append(seen[login])
            times["bare"].append(probe_lines(bare, env, [first])[first])
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"start-up, median of {runs} alternated runs (bare WebKitGTK window to its one message: {med['bare']:.0f} ms)")
    print(f"  to the page's first message: launcher {med['launcher first']:.0f} ms, "
          f"ratio {med['launcher first'] / med['bare']:.2f}")
    print(f"  to the login page shown:     launcher {med['launcher login']:.0f} ms, "
          f"ratio {med['launcher login'] / med['bare']:.2f}")
    scripts = page_script_sizes(launcher)
    print("page scripts as the launcher stores them (brotli): " +
          ", ".join(f"{name} {stored / 1024:.1f} KiB (of {plain / 1024:.1f} KiB)" for name, plain, stored in scripts) +
          f"; together {sum(s for _, _, s in scripts) / 1024:.1f} KiB")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # bench/startup keeps the session bus's chatter, and standard error, away
        print(f"startup.py: {error}")
        sys.exit(1)
