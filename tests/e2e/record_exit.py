#!/usr/bin/env python3
"""Runs the program named in RECORD_EXIT_PROGRAM with this script's arguments, waits for it and writes
{"pid", "exit_code", "t"} (t: the time it ended, in seconds since the epoch) to RECORD_EXIT_FILE.

WebKitWebDriver starts this in place of the launcher, so a test learns the launcher's exit status, which
only the launcher's parent can see. The program gets INSTALLER_STAND_IN_PARENT set to its own process id,
so a stand-in installer it starts knows which process to wait for. It is killed when this script dies
(the driver kills its browser process when a session ends with the browser still running).
"""
import ctypes
import json
import os
import signal
import sys
import time

PR_SET_PDEATHSIG = 1


def main():
    program = os.environ["RECORD_EXIT_PROGRAM"]
    record = os.environ["RECORD_EXIT_FILE"]
    parent = os.getpid()
    pid = os.fork()
    if pid == 0:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(1)
        os.environ["INSTALLER_STAND_IN_PARENT"] = str(os.getpid())
        try:
            os.execv(program, [program] + sys.argv[1:])
        finally:
            os._exit(127)
    # Passed on to the launcher, so that it ends the way it would without this script in between.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, _: os.kill(pid, number))
    _, status = os.waitpid(pid, 0)
    ended = time.time()
    code = os.waitstatus_to_exitcode(status)
    with open(record + ".part", "w") as f:
        json.dump({"pid": pid, "exit_code": code, "t": ended}, f)
    os.replace(record + ".part", record)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
