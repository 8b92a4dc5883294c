"""Whole-program tests: the real launcher under Xvfb, its page driven through WebKitWebDriver.

Run by tests/e2e/run: it provides the X server, a session bus and fresh XDG folders, and passes the
launcher binary in LAUNCHER_BINARY and a folder for artefacts in E2E_OUTPUT.
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from page_session import TITLE, wait_for, window_id
from webdriver import Driver

BINARY = Path(os.environ["LAUNCHER_BINARY"])
OUTPUT = Path(os.environ.get("E2E_OUTPUT", tempfile.gettempdir()))


def window_geometry(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    values = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    return values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"]


def window_pid(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], capture_output=True, text=True).stdout
    m = re.search(r"= (\d+)", out)
    return int(m.group(1)) if m else None


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


class LauncherWindow(unittest.TestCase):
    """One launcher for the whole class: the checks that leave it running."""

    @classmethod
    def setUpClass(cls):
        cls.driver_log = open(OUTPUT / "webdriver-stderr.log", "w")
        cls.driver = Driver(BINARY, stderr=cls.driver_log)
        cls.wid = wait_for(window_id)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.driver_log.close()

    def test_window_is_1390_by_816_centred_and_undecorated(self):
        self.assertIsNotNone(self.wid)
        x, y, w, h = window_geometry(self.wid)
        sw, sh = screen_size()
        self.assertEqual((w, h), (1390, 816))
        self.assertEqual((x, y), ((sw - w) // 2, (sh - h) // 2))
        hints = subprocess.run(["xprop", "-id", self.wid, "_MOTIF_WM_HINTS"], capture_output=True, text=True).stdout
        # flags, functions, decorations, ...: decorations 0 means no system title bar or border
        fields = [int(v, 0) for v in hints.split("=")[1].split(",")]
        self.assertTrue(fields[0] & 2, hints)
        self.assertEqual(fields[2], 0, hints)
        normal = subprocess.run(["xprop", "-id", self.wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertIn("minimum size: 1390 by 816", normal)
        self.assertEqual(self.driver.invoke("window|title"), ["ok", TITLE])
        self.driver.screenshot(OUTPUT / "page.png")
        subprocess.run(["import", "-window", "root", str(OUTPUT / "screen.png")], check=False)

    def test_page_comes_from_the_embedded_table(self):
        self.assertEqual(self.driver.cmd("GET", "/url"), "launcher://localhost/index.html")
        self.assertEqual(self.driver.cmd("GET", "/title"), TITLE)
        self.assertTrue(self.driver.execute("return document.querySelector('#app').children.length > 0"))
        missing = self.driver.execute_async(
            "const done = arguments[0]; fetch('/assets/nothing.js').then(r => done(r.status), e => done(String(e)));")
        self.assertEqual(missing, 404)

    def test_command_round_trip_and_bad_input(self):
        d = self.driver
        self.assertEqual(d.invoke("is_file_exist", {"path": "/"}), ["ok", True])
        self.assertEqual(d.invoke("is_file_exist", {"path": ""}), ["ok", False])
        self.assertEqual(d.invoke("no_such_command"), ["err", "command no_such_command not found"])
        status, text = d.invoke("launch_game", {"args": ""})
        self.assertEqual(status, "err")
        self.assertIn("`gamePath`", text)
        self.assertIn("launch_game", text)
        status, text = d.invoke("uninstall_game", {"gameDirectory": 42})
        self.assertEqual(status, "err")
        self.assertIn("`gameDirectory`", text)
        status, text = d.invoke("process|restart")
        self.assertEqual((status, "not allowed" in text), ("err", True))
        for raw in ["not json", "[1,2]", '{"cmd": 5}', '{"cmd":"is_file_exist","args":[]}', "x" * (9 << 20)]:
            result = d.execute_async(
                "const done = arguments[1]; window.webkit.messageHandlers.ipc.postMessage(arguments[0])"
                ".then(v => done(['ok', v]), e => done(['err', e.message]));", raw)
            self.assertEqual(result[0], "err", raw[:40])
        # A message that is not even a text.
        result = d.execute_async("const done = arguments[0]; window.webkit.messageHandlers.ipc.postMessage({cmd: 1})"
                                 ".then(v => done('ok'), e => done('err'));")
        self.assertEqual(result, "err")
        self.assertEqual(d.invoke("is_file_exist", {"path": "/"}), ["ok", True], "still answering after bad input")
        self.driver_log.flush()
        log = (OUTPUT / "webdriver-stderr.log").read_text(errors="replace")
        self.assertIn("bridge: rejected a malformed message", log)

    def test_event_round_trip(self):
        d = self.driver
        # The page subscribes to the back end's events at start; record what reaches its event entry.
        wait_for(lambda: d.execute("return !!window.__LAUNCHER_EVENTS__"), timeout=5)
        d.execute("const hub = window.__LAUNCHER_EVENTS__, deliver = hub.emit; window.__seen = [];"
                  "hub.emit = (event, payload) => { window.__seen.push([event, payload]); deliver(event, payload); };")
        with tempfile.TemporaryDirectory() as tmp:
            # Nothing listens on the test API address: the command emits its first status, then fails.
            status, text = d.invoke("check_for_updates",
                                    {"gameDirectory": tmp + "/Velmorra", "clientVersion": "0.0.0", "isChecking": False})
            self.assertEqual(status, "err")
            self.assertTrue(text.startswith("Ошибка сети: "), text)
            self.assertTrue(os.path.isdir(tmp + "/Velmorra"))
        seen = wait_for(lambda: d.execute("return window.__seen").count(["update_status", "Запрос к серверу обновлений..."])
                        == 1, timeout=5)
        self.assertTrue(seen, d.execute("return window.__seen"))

    def test_launch_game_runs_setup_then_game(self):
        d = self.driver
        with tempfile.TemporaryDirectory() as tmp:
            game = Path(tmp) / "Velmorra"
            (game / "EasyAntiCheat").mkdir(parents=True)

            def stand_in(path, record, status):
                path.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{record}.tmp'\nmv '{record}.tmp' '{record}'\nexit {status}\n")
                path.chmod(0o755)

            stand_in(game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe", Path(tmp) / "setup.args", 1)
            status, text = d.invoke("launch_game", {"gamePath": str(game), "args": "login:a token:b"})
            self.assertEqual(status, "err")
            self.assertTrue(text.startswith("Failed to launch game: No such file or directory"), text)
            self.assertEqual((Path(tmp) / "setup.args").read_text().split("\n")[0], "install")

            stand_in(game / "Tessaride.exe", Path(tmp) / "game.args", 0)
            self.assertEqual(d.invoke("launch_game", {"gamePath": str(game), "args": " login:a\ttoken:\"b\"  ls:1 "}),
                             ["ok", None])
            self.assertTrue(wait_for(lambda: (Path(tmp) / "game.args").exists()))
            self.assertEqual((Path(tmp) / "game.args").read_text().splitlines(), ["login:a", 'token:"b"', "ls:1"])
            setup_args = (Path(tmp) / "setup.args").read_text().splitlines()
            self.assertEqual(setup_args[0], "install")
            self.assertRegex(setup_args[1], r"^[0-9a-f]{32}$")

    def test_web_view_data_lives_in_the_application_folders(self):
        data, cache = Path(os.environ["XDG_DATA_HOME"]), Path(os.environ["XDG_CACHE_HOME"])
        self.assertTrue(wait_for(lambda: (data / "com.quorvel.launcher").is_dir() and
                                 (cache / "com.quorvel.launcher").is_dir()))
        self.assertFalse((data / "launcher").exists())
        self.assertFalse((cache / "launcher").exists())

    def test_installer_kind_marker(self):
        self.assertEqual(self.driver.invoke("app|bundle_type"), ["ok", "nsis"])
        sections = subprocess.run(["objdump", "-h", str(BINARY)], capture_output=True, text=True).stdout
        line = next(l for l in sections.splitlines() if ".launcher_installer" in l)
        self.assertEqual(int(line.split()[2], 16), 16)

    def test_second_copy_exits_and_leaves_the_window_alone(self):
        before = window_geometry(self.wid)
        started = time.time()
        second = subprocess.run([str(BINARY), "--some", "argument"], capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.assertLess(time.time() - started, 10)
        self.assertEqual(window_geometry(self.wid), before)
        self.assertEqual(self.driver.invoke("is_file_exist", {"path": "/"}), ["ok", True])


class LauncherLifecycle(unittest.TestCase):
    def test_closing_the_window_ends_the_process(self):
        driver = Driver(BINARY)
        try:
            wid = wait_for(window_id)
            pid = window_pid(wid)
            self.assertIsNotNone(pid)
            try:
                driver.execute("window.webkit.messageHandlers.ipc.postMessage("
                               "JSON.stringify({cmd: 'window|close', args: {}})); return null;")
            except Exception:
                pass  # the session may end with the window before it answers
            gone = wait_for(lambda: not Path(f"/proc/{pid}").exists() or
                            Path(f"/proc/{pid}/stat").read_text().split()[2] == "Z", timeout=10)
            self.assertTrue(gone, "the launcher process still runs after its window closed")
        finally:
            driver.quit()

    def test_without_a_session_bus_one_copy_still_runs(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        first = subprocess.Popen([str(BINARY)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(window_id))
            second = subprocess.run([str(BINARY)], env=env, capture_output=True, timeout=20)
            self.assertEqual(second.returncode, 0)
            out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            self.assertEqual(out.count(f'"{TITLE}"'), 1)
            self.assertIsNone(first.poll())
        finally:
            first.terminate()
            first.wait(10)

    def test_failed_context_creation_exits_101(self):
        env = dict(os.environ, LAUNCHER_TEST_FAIL_CONTEXT="1")
        result = subprocess.run([str(BINARY)], env=env, capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 101)
        self.assertTrue(result.stderr.decode().endswith("the generated application context panicked during creation\n"),
                        result.stderr)
        self.assertIsNone(window_id())


if __name__ == "__main__":
    unittest.main(verbosity=2)
