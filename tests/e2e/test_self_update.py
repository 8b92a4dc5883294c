"""Whole-program tests of the launcher's self-update: the offer at start, "later", install and relaunch,
the bad packages and the feeds that offer nothing.

Run by tests/e2e/run (X server, session bus, fresh XDG folders) inside a network namespace of its own, so
the test game server can take the update host of the test build, 127.0.0.1:8443. The server signs the
package with the build's test key (UPDATER_TEST_KEY) at every feed request; the package is the stand-in
installer (INSTALLER_STAND_IN), which records its arguments. The launcher runs under record_exit.py, which
records its exit status.

The offer is read at the page's start, so the cases of one table share one launcher and each begins with
a reload of the page: that runs the page's start-up again (check, then the automatic login of the account
saved by the first login).
"""
import base64
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from test_launcher import BINARY, OUTPUT, wait_for, window_id, window_pid
from page_session import Keyring
from webdriver import Driver

HERE = Path(__file__).resolve().parent
SERVER = HERE.parent / "server"
PKI = BINARY.parent / "test-pki"
STAND_IN = Path(os.environ["INSTALLER_STAND_IN"])
SECRET_KEY = Path(os.environ["UPDATER_TEST_KEY"])
DEMO = SERVER / "scenarios" / "demo.json"
ACCOUNT = json.loads(DEMO.read_text())["accounts"][0]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
INSTALLER_ARGS = ["/P", "/R", "/UPDATE", "/ARGS"]

# The page's English texts (ui/src/locales/en.js).
DESCRIPTION = "A new version of the launcher (1.0.6) is ready to install."
UPDATING = "Downloading launcher update..."
INSTALL_ERROR = "Launcher update installation error."
INSTALL_REQUIRED = "Installation required"

NOTES = "* Faster start\n-  Fewer crashes\n<b>bold</b> stays as typed"
NEWER = {"version": "1.0.6", "notes": NOTES, "pub_date": "2025-02-01T12:00:00Z",
         "package": str(STAND_IN), "secret_key": str(SECRET_KEY)}


def demo_scenario():
    """The demo scenario (the account, news and game client the page asks for) with absolute paths."""
    scenario = json.loads(DEMO.read_text())
    scenario["client"]["folder"] = str(DEMO.parent / scenario["client"]["folder"])
    scenario["static"] = {prefix: str(DEMO.parent / folder) for prefix, folder in scenario["static"].items()}
    return scenario


class GameServer:
    """The test game server on the update host, serving a scenario that a test rewrites between cases."""

    def __init__(self, folder):
        subprocess.run(["sh", str(SERVER / "make_pki.sh"), str(PKI)], check=True)
        self.scenario = Path(folder) / "scenario.json"
        self.log = Path(folder) / "requests.jsonl"
        self.serve(NEWER)
        self.proc = subprocess.Popen(
            ["python3", str(SERVER / "game_server.py"), "--scenario", str(self.scenario), "--cert",
             str(PKI / "server.pem"), "--key", str(PKI / "server.key"), "--port", "8443", "--log", str(self.log),
             "--exit-with-parent"], stdout=subprocess.DEVNULL)

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", 8443)) == 0
        if not wait_for(listening, timeout=20):
            raise RuntimeError("the game server did not start on 8443")

    def serve(self, update, **extra):
        """Serves the demo scenario with `update` as its launcher update and `extra` keys (routes)."""
        scenario = dict(demo_scenario(), launcher_update=update, **extra)
        part = self.scenario.with_suffix(".part")
        part.write_text(json.dumps(scenario))
        os.replace(part, self.scenario)

    def records(self):
        return [json.loads(line) for line in self.log.read_text().splitlines()] if self.log.exists() else []

    def feed_requests(self):
        return sum(1 for r in self.records() if r["event"] == "request" and r["path"] == "/updates.json")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Launcher:
    """One launcher start through WebKitWebDriver, with its own data and cache folders."""

    def __init__(self, folder, name, data, args=()):
        self.folder = Path(folder)
        self.exit_record = self.folder / f"{name}.exit.json"
        self.installer_record = self.folder / f"{name}.installer.json"
        self.cache = self.folder / f"{name}.cache"
        env = dict(os.environ, LANGUAGE="en_US", XDG_DATA_HOME=str(data), XDG_CACHE_HOME=str(self.cache),
                   RECORD_EXIT_PROGRAM=str(BINARY), RECORD_EXIT_FILE=str(self.exit_record),
                   INSTALLER_STAND_IN_RECORD=str(self.installer_record))
        self.driver_log = open(OUTPUT / f"self-update-{name}-webdriver.log", "w")
        self.driver = Driver(HERE / "record_exit.py", args=args, env=env, stderr=self.driver_log)
        wid = wait_for(window_id)
        self.pid = window_pid(wid) if wid else None
        if self.pid is None:
            self.quit()
            raise RuntimeError("the launcher's window did not appear")

    def quit(self):
        """Ends the session; the launcher closes with its window (or is killed with record_exit.py)."""
        if self.driver_log.closed:
            return
        self.driver.quit()
        self.driver_log.close()
        # The next start must not find this one still holding the single-instance name or its window.
        if self.pid is not None and not wait_for(lambda: self.has_ended() or not process_runs(self.pid), timeout=15):
            raise RuntimeError(f"the launcher {self.pid} still runs after its session ended")
        wait_for(lambda: window_id() is None, timeout=10)

    # --- the page ---

    def has(self, css):
        return self.driver.execute("return !!document.querySelector(arguments[0])", css)

    def text(self, css):
        return self.driver.execute("const e = document.querySelector(arguments[0]); return e && e.textContent", css)

    def click(self, css):
        element = self.driver.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
        self.driver.cmd("POST", f"/element/{element}/click", {})

    def type(self, css, text):
        element = self.driver.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
        self.driver.cmd("POST", f"/element/{element}/value", {"text": text})

    def wait(self, css, timeout=20):
        if not wait_for(lambda: self.has(css), timeout=timeout):
            raise AssertionError(f"{css} did not appear")

    def log_in_by_form(self):
        """Logs in with the demo account; "remember me" is ticked by default, so the account is saved."""
        self.wait("#email")
        self.type("#email", ACCOUNT["email"])
        self.type("#password", ACCOUNT["password"])
        self.click(".login-button")

    def wait_until_main_screen_is_settled(self):
        """The main screen once the game version check that follows every login has ended."""
        settled = lambda: self.text(".status-text") == INSTALL_REQUIRED and self.driver.execute(
            "const b = document.querySelector('.play-button'); return !!b && !b.disabled")
        if not wait_for(settled, timeout=20):
            raise AssertionError(f"the main screen did not settle: status {self.text('.status-text')!r}")

    def screenshot(self, name):
        """Saves the window's picture once the page has finished drawing (two pictures in a row agree;
        dialogs fade in, and under Xvfb the picture lags behind the page)."""
        previous = None
        for _ in range(30):
            current = self.driver.cmd("GET", "/screenshot")
            if current == previous:
                break
            previous = current
            time.sleep(0.3)
        (OUTPUT / name).write_bytes(base64.b64decode(previous))

    def reload(self):
        """Loads the page again and waits until the new document has replaced the old one."""
        self.driver.execute("window.__e2eBeforeReload = true; return true;")
        self.driver.cmd("POST", "/refresh", {})
        if not wait_for(lambda: not self.driver.execute("return !!window.__e2eBeforeReload"), timeout=10):
            raise AssertionError("the page was not loaded again")

    def click_at(self, x, y):
        self.driver.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "x": int(x), "y": int(y), "origin": "viewport"},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    # --- the process ---

    def has_ended(self):
        return self.exit_record.exists()

    def left_packages(self):
        folder = self.cache / "com.quorvel.launcher"
        return sorted(p.name for p in folder.glob("launcher-update-*")) if folder.is_dir() else []

    def held_package(self):
        """The /proc entry of the file that the launcher holds open in its cache folder without a name there
        (the package until it is started), or None."""
        folder = str(self.cache / "com.quorvel.launcher")
        for fd in Path(f"/proc/{self.pid}/fd").iterdir():
            try:
                target = os.readlink(fd)
            except OSError:
                continue
            if os.path.dirname(target) == folder and os.path.basename(target).startswith("#"):
                return fd
        return None


def process_runs(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z"
    except OSError:
        return False


def installer_processes():
    """Process ids of running programs started with the installer's arguments."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if [a.decode(errors="replace") for a in argv[1:5]] == INSTALLER_ARGS:
            found.append(int(entry.name))
    return found


class SelfUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="e2e-self-update-"))
        cls.keyring = Keyring()
        cls.server = GameServer(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.keyring.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.server.serve(NEWER)

    def start(self, name, data, args=()):
        launcher = Launcher(self.work, name, data, args)
        self.addCleanup(launcher.quit)
        return launcher

    def fresh_data_folder(self):
        return Path(tempfile.mkdtemp(prefix="data-", dir=self.work))

    def test_offer_waits_for_the_login_and_later_holds_until_the_next_start(self):
        data = self.fresh_data_folder()
        asked = self.server.feed_requests()
        first = self.start("later-1", data)
        first.wait("#email")
        # The login page shows once the check at start has ended: the offer is there, but not shown.
        self.assertEqual(self.server.feed_requests(), asked + 1)
        self.assertFalse(first.has(".update-modal-content"))
        first.log_in_by_form()
        first.wait(".update-modal-content")
        self.assertEqual(first.text(".update-modal-content .modal-description"), DESCRIPTION)
        notes = first.driver.execute(
            "return [...document.querySelectorAll('.notes-content li')].map(e => e.textContent)")
        self.assertEqual(notes, ["Faster start", "Fewer crashes", "<b>bold</b> stays as typed"])
        first.screenshot("self-update-offer.png")

        first.click(".update-modal-content .modal-actions .button-secondary")
        self.assertTrue(wait_for(lambda: not first.has(".update-modal-content"), timeout=5))
        first.wait_until_main_screen_is_settled()
        first.click(".profile-trigger")
        first.wait(".dropdown-item-logout")
        first.click(".dropdown-item-logout")
        first.wait(".btn-login-small")
        first.click(".btn-login-small")
        first.wait_until_main_screen_is_settled()
        self.assertFalse(first.has(".update-modal-content"), "offered again after a new login")
        self.assertEqual(self.server.feed_requests(), asked + 1)
        first.quit()

        # The next start offers it again, after the automatic login, which waits for the check at start
        # (its answer is held back for a second); a click on the overlay also declines.
        self.server.serve(dict(NEWER, feed_faults=["delay:1000"]))
        second = self.start("later-2", data)
        second.wait(".update-modal-content")
        self.assertTrue(second.has(".play-button"), "offered without the main screen")
        self.assertEqual(self.server.feed_requests(), asked + 2)
        requests = [r for r in self.server.records() if r["event"] == "request"]
        feed = [r for r in requests if r["path"] == "/updates.json"][-1]
        login = [r for r in requests if r["path"] == "/qz/LauncherLoginAction"][-1]
        self.assertGreater(login["t"] - feed["t"], 1.0, "the automatic login did not wait for the check")
        x, y = second.driver.execute("""
          const r = document.querySelector('.modal-overlay').getBoundingClientRect();
          return [r.left + 20, r.bottom - 20];""")
        self.assertTrue(second.driver.execute(
            "return document.elementFromPoint(arguments[0], arguments[1]).classList.contains('modal-overlay')", x, y))
        second.click_at(x, y)
        self.assertTrue(wait_for(lambda: not second.has(".update-modal-content"), timeout=5))

    def test_bad_packages_leave_the_launcher_running_and_start_nothing(self):
        script = self.work / "launcher-setup.sh"
        script.write_text("#!/bin/sh\nexit 0\n")
        script.chmod(0o755)
        cases = [
            # (case, launcher_update changes, other scenario keys, the updater's reason)
            ("tampered package", {"fault": "tampered_package"}, {}, "signature does not match the key"),
            ("signed with another key", {"fault": "other_key"}, {}, "key id differs"),
            ("trusted comment altered", {"fault": "tampered_comment"}, {}, "trusted comment altered"),
            ("a signed script, not a program", {"package": str(script)}, {}, "not an executable program"),
            ("package download fails", {}, {"routes": {"GET /updates/installer_stand_in": {"status": 404}}},
             "the update package download answered with status 404"),
        ]
        launcher = self.start("bad-packages", self.fresh_data_folder())
        launcher.log_in_by_form()
        launcher.wait(".update-modal-content")
        d = launcher.driver
        for case, changes, extra, reason in cases:
            with self.subTest(case=case):
                self.server.serve(dict(NEWER, **changes), **extra)
                launcher.reload()
                launcher.wait(".update-modal-content")
                launcher.wait_until_main_screen_is_settled()
                launcher.click(".update-modal-content .button-primary")
                self.assertTrue(wait_for(lambda: launcher.text(".status-container .error-message") is not None),
                                f"no error shown; status {launcher.text('.status-text')!r}")
                self.assertEqual(launcher.text(".status-container .error-message"), INSTALL_ERROR)
                self.assertEqual(launcher.text(".status-text"), UPDATING)
                self.assertFalse(d.execute("return document.querySelector('.play-button').disabled"), "still busy")
                self.assertFalse(launcher.has(".update-modal-content"))
                if case == cases[0][0]:
                    launcher.screenshot("self-update-failed.png")

                # The updater's own reason, through the same two calls the page makes.
                status, update = d.invoke("updater|check")
                self.assertEqual(status, "ok", update)
                status, text = d.invoke("updater|download_and_install", {"rid": update["rid"]})
                self.assertEqual(status, "err")
                self.assertIn(reason, text)

                self.assertFalse(launcher.has_ended())
                self.assertEqual(d.invoke("is_file_exist", {"path": "/"}), ["ok", True])
                self.assertEqual(installer_processes(), [])
                self.assertFalse(launcher.installer_record.exists())
                self.assertEqual(launcher.left_packages(), [])

    def test_no_offer_without_a_newer_version_for_this_platform(self):
        broken = {"headers": {"Content-Type": "application/json"}, "body": '{"version": "1.0.6", "platforms": '}
        cases = [
            # (case, launcher_update changes, other scenario keys, the check's answer)
            ("the same version", {"version": "1.0.5"}, {}, ["ok", None]),
            ("a pre-release of the same version", {"version": "1.0.5-rc.1"}, {}, ["ok", None]),
            ("no content", {}, {"routes": {"GET /updates.json": {"status": 204}}}, ["ok", None]),
            ("a broken document", {}, {"routes": {"GET /updates.json": broken}}, "the update feed cannot be read"),
            ("no package for this platform", {"platform": "windows-x86_64"}, {},
             "the update feed offers version 1.0.6 without a package for linux-x86_64"),
        ]
        launcher = self.start("no-offer", self.fresh_data_folder())
        launcher.log_in_by_form()
        launcher.wait(".update-modal-content")
        for case, changes, extra, answer in cases:
            with self.subTest(case=case):
                self.server.serve(dict(NEWER, **changes), **extra)
                asked = self.server.feed_requests()
                launcher.reload()
                launcher.wait_until_main_screen_is_settled()
                self.assertEqual(self.server.feed_requests(), asked + 1, "the page did not check at its start")
                self.assertFalse(launcher.has(".update-modal-content"))
                self.assertEqual(launcher.text(".status-container .error-message"), None)
                got = launcher.driver.invoke("updater|check")
                if isinstance(answer, list):
                    self.assertEqual(got, answer)
                else:
                    self.assertEqual(got[0], "err", got)
                    self.assertIn(answer, got[1])

    def test_install_and_relaunch_starts_the_installer_with_the_arguments_and_exits_0(self):
        args = ["--from-e2e", "два слова", ""]
        launcher = self.start("install", self.fresh_data_folder(), args)
        launcher.log_in_by_form()
        launcher.wait(".update-modal-content")
        launcher.wait_until_main_screen_is_settled()
        clicked = time.time()
        launcher.click(".update-modal-content .button-primary")
        self.assertTrue(wait_for(launcher.has_ended, timeout=20), "the launcher still runs")
        ended = json.loads(launcher.exit_record.read_text())
        self.assertEqual(ended["pid"], launcher.pid)
        self.assertEqual(ended["exit_code"], 0)
        self.assertLess(ended["t"] - clicked, 5)

        self.assertTrue(wait_for(launcher.installer_record.exists, timeout=20), "the installer left no record")
        record = json.loads(launcher.installer_record.read_text())
        package = Path(record["argv"][0])
        self.assertEqual(record["argv"][1:], INSTALLER_ARGS + args)
        self.assertEqual(package.parent, launcher.cache / "com.quorvel.launcher")
        self.assertTrue(package.name.startswith("launcher-update-"), package)
        self.assertEqual(package.read_bytes(), STAND_IN.read_bytes())
        self.assertTrue(record["parent_exited"], "the installer ended before the launcher did")


    def test_install_after_download_verifies_again_and_starts_the_downloaded_file(self):
        """updater|install after updater|download: the downloaded package has no name in the cache folder
        until it is started; changed in place in between, it is refused as tampered; unchanged, it is
        linked under a name of its own and started."""
        launcher = self.start("changed-package", self.fresh_data_folder())
        launcher.log_in_by_form()
        launcher.wait(".update-modal-content")
        launcher.wait_until_main_screen_is_settled()
        d = launcher.driver

        def download():
            status, update = d.invoke("updater|check")
            self.assertEqual(status, "ok", update)
            self.assertEqual(d.invoke("updater|download", {"rid": update["rid"]}), ["ok", None])
            self.assertEqual(launcher.left_packages(), [])
            held = launcher.held_package()
            self.assertIsNotNone(held, "the launcher holds no downloaded package")
            self.assertEqual(held.read_bytes(), STAND_IN.read_bytes())
            return update["rid"], held

        rid, held = download()
        with open(held, "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)[0]
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last ^ 0x01]))
        status, text = d.invoke("updater|install", {"rid": rid})
        self.assertEqual(status, "err")
        self.assertIn("the update package failed verification: signature does not match the key", text)
        self.assertEqual(launcher.left_packages(), [])
        self.assertIsNone(launcher.held_package())
        self.assertFalse(launcher.has_ended())
        self.assertEqual(installer_processes(), [])

        rid, _ = download()
        # A successful install is never answered: the launcher ends.
        d.post("updater|install", {"rid": rid})
        self.assertTrue(wait_for(launcher.has_ended, timeout=20), "the launcher still runs")
        self.assertEqual(json.loads(launcher.exit_record.read_text())["exit_code"], 0)
        self.assertTrue(wait_for(launcher.installer_record.exists, timeout=20), "the downloaded installer did not run")
        record = json.loads(launcher.installer_record.read_text())
        package = Path(record["argv"][0])
        self.assertEqual(record["argv"][1:], INSTALLER_ARGS)
        self.assertEqual(launcher.left_packages(), [package.name])
        self.assertEqual(package.read_bytes(), STAND_IN.read_bytes())
        self.assertTrue(record["parent_exited"], "the installer ended before the launcher did")

    def test_a_window_closed_during_the_download_leaves_no_package(self):
        """The launcher ends while the package's body arrives (its window closed during
        download_and_install): the part received had no name in the cache folder, so nothing stays."""
        self.server.serve(NEWER, routes={"GET /updates/installer_stand_in": {
            "body_file": str(STAND_IN), "faults": "stall_after:4096"}})
        launcher = self.start("closed-mid-download", self.fresh_data_folder())
        launcher.wait("#email")
        d = launcher.driver
        status, update = d.invoke("updater|check")
        self.assertEqual(status, "ok", update)
        d.post("updater|download_and_install", {"rid": update["rid"]})

        def received():
            held = launcher.held_package() or next(iter(
                (launcher.cache / "com.quorvel.launcher").glob("launcher-update-*")), None)
            return held is not None and os.stat(held).st_size == 4096
        self.assertTrue(wait_for(received, timeout=20), "the package's first bytes did not arrive")
        launcher.quit()
        self.assertFalse(process_runs(launcher.pid))
        self.assertEqual(launcher.left_packages(), [])
        self.assertEqual(installer_processes(), [])

    def test_signature_files_with_other_line_ends_install(self):
        """The package's genuine signature file with CR LF line ends, without its final line end, or both
        (as some signing libraries write it) verifies: the installer starts."""
        context = ssl.create_default_context(cafile=str(PKI / "ca.pem"))
        for form in ("unended", "crlf", "crlf_unended"):
            with self.subTest(form=form):
                self.server.serve(dict(NEWER, signature_form=form))
                with urllib.request.urlopen("https://127.0.0.1:8443/updates.json", context=context) as answer:
                    feed = json.load(answer)
                signature = base64.b64decode(feed["platforms"]["linux-x86_64"]["signature"])
                self.assertEqual(b"\r\n" in signature, form.startswith("crlf"))
                self.assertEqual(signature.endswith(b"\n"), not form.endswith("unended"))

                launcher = self.start(f"line-ends-{form}", self.fresh_data_folder())
                launcher.wait("#email")
                d = launcher.driver
                status, update = d.invoke("updater|check")
                self.assertEqual(status, "ok", update)
                d.post("updater|download_and_install", {"rid": update["rid"]})
                if not wait_for(launcher.has_ended, timeout=20):
                    # The step failed: once more through a call that is answered, for its reason.
                    reason = d.invoke("updater|download_and_install", {"rid": update["rid"]})
                    launcher.quit()
                    self.fail(f"the launcher still runs: {reason}")
                self.assertEqual(json.loads(launcher.exit_record.read_text())["exit_code"], 0)
                self.assertTrue(wait_for(launcher.installer_record.exists, timeout=20), "the installer left no record")
                record = json.loads(launcher.installer_record.read_text())
                self.assertEqual(record["argv"][1:], INSTALLER_ARGS)
                self.assertEqual(Path(record["argv"][0]).read_bytes(), STAND_IN.read_bytes())
                launcher.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
