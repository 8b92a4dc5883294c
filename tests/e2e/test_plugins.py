"""Whole-program tests of the plugins the page calls: every command through the real page's bridge.

Run by tests/e2e/run (X server, session bus, fresh XDG folders) inside a network namespace of its own, so
the test game server can serve the page's API on its fixed address, https://127.0.0.1:8443/.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from page_session import Keyring, PrivateBus, secret_lookup
from test_launcher import BINARY, OUTPUT, TITLE, wait_for, window_geometry, window_id, window_pid
from webdriver import Driver

SOURCE = Path(__file__).resolve().parent.parent
PKI = BINARY.parent / "test-pki"


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=20)


class GameServer:
    """The test game server on the page's API address, with the routes the page's HTTP client test asks for."""

    def __init__(self, folder):
        subprocess.run(["sh", str(SOURCE / "server" / "make_pki.sh"), str(PKI)], check=True)
        self.log = Path(folder) / "requests.jsonl"
        self.proc = subprocess.Popen(
            ["python3", str(SOURCE / "server" / "game_server.py"), "--scenario",
             str(SOURCE / "server" / "scenarios" / "http_plugin.json"), "--cert", str(PKI / "server.pem"),
             "--key", str(PKI / "server.key"), "--port", "8443", "--log", str(self.log)])
        import socket

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", 8443)) == 0
        if not wait_for(listening, timeout=20):
            raise RuntimeError("the game server did not start on 8443")

    def requests(self):
        if not self.log.exists():
            return []
        return [r for r in map(json.loads, self.log.read_text().splitlines()) if r["event"] == "request"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def connections(pid, port):
    """The descriptors of process `pid` for TCP connections to `port`."""
    inodes = set()
    for line in Path(f"/proc/{pid}/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        if fields[2].endswith(":%04X" % port):
            inodes.add(fields[9])
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            found.append(int(fd))
    return found


def signal_mask(pid, line):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(status.split(line + ":", 1)[1].split()[0], 16)


# Receives the native side's events in the page, next to whatever the page itself listens for.
CAPTURE_EVENTS = """
if (!window.__e2eEvents) {
  window.__e2eEvents = [];
  const page = window.__LAUNCHER_EVENTS__;
  window.__LAUNCHER_EVENTS__ = { emit(event, payload) {
    window.__e2eEvents.push([event, payload]);
    if (page) page.emit(event, payload);
  } };
}
return true;
"""


class PluginsFromThePage(unittest.TestCase):
    """One launcher with an unlocked keyring, LANGUAGE=ru_RU and the test picker's folder."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="e2e-plugins-"))
        cls.picked = cls.work / "Выбранная папка"
        cls.picked.mkdir()
        cls.keyring = Keyring()
        cls.server = GameServer(cls.work)
        env = dict(os.environ, LANGUAGE="ru_RU", LAUNCHER_TEST_PICK_FOLDER=str(cls.picked))
        cls.driver_log = open(OUTPUT / "plugins-webdriver.log", "w")
        cls.driver = Driver(BINARY, env=env, stderr=cls.driver_log)
        cls.wid = wait_for(window_id)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.driver_log.close()
        cls.server.stop()
        cls.keyring.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_os_locale_follows_language(self):
        self.assertEqual(self.driver.invoke("os|locale"), ["ok", "ru-RU"])

    def test_path_gives_the_home_folder_and_the_page_knows_the_separator(self):
        home = os.path.expanduser("~").rstrip("/") or "/"
        self.assertEqual(self.driver.invoke("path|resolve_directory", {"directory": "home"}), ["ok", home])
        status, text = self.driver.invoke("path|resolve_directory", {"directory": "desktop"})
        self.assertEqual(status, "err")
        self.assertIn("`directory`", text)
        self.assertEqual(self.driver.execute("return window.__LAUNCHER_OS__"), {"pathSep": "/"})

    def test_store_load_set_save_reaches_the_file(self):
        d = self.driver
        status, rid = d.invoke("store|load", {"path": ".settings.dat"})
        self.assertEqual(status, "ok", rid)
        self.assertEqual(d.invoke("store|load", {"path": ".settings.dat"}), ["ok", rid])
        accounts = [{"email": "player@example.com"}]
        self.assertEqual(d.invoke("store|set", {"rid": rid, "key": "e2eAccounts", "value": accounts}), ["ok", None])
        self.assertEqual(d.invoke("store|set", {"rid": rid, "key": "e2eCleared", "value": None}), ["ok", None])
        self.assertEqual(d.invoke("store|get", {"rid": rid, "key": "e2eAccounts"}), ["ok", [accounts, True]])
        self.assertEqual(d.invoke("store|get", {"rid": rid, "key": "e2eNever"}), ["ok", [None, False]])
        self.assertEqual(d.invoke("store|save", {"rid": rid}), ["ok", None])
        file = Path(os.environ["XDG_DATA_HOME"]) / "com.quorvel.launcher" / ".settings.dat"
        on_disk = json.loads(file.read_text())
        self.assertEqual(on_disk["e2eAccounts"], accounts)
        self.assertIsNone(on_disk["e2eCleared"])
        self.assertEqual(d.invoke("store|get", {"rid": "x", "key": "a"})[0], "err")

    def test_a_message_nested_too_deep_is_refused_and_the_launcher_goes_on(self):
        d = self.driver
        status, rid = d.invoke("store|load", {"path": ".settings.dat"})
        self.assertEqual(status, "ok", rid)
        # About 200 KB whose value nests 100,000 levels deep, written out by the page itself: Python's and
        # the driver's JSON writers recurse and would not get that far.
        answer = d.execute_async(
            "const done = arguments[arguments.length - 1], n = 100000;"
            "const raw = '{\"cmd\":\"store|set\",\"args\":{\"rid\":' + arguments[0] +"
            "  ',\"key\":\"e2eDeep\",\"value\":' + '['.repeat(n) + ']'.repeat(n) + '}}';"
            "window.webkit.messageHandlers.ipc.postMessage(raw)"
            ".then(v => done(['ok', v]), e => done(['err', e && e.message !== undefined ? e.message : String(e)]));",
            rid)
        self.assertEqual(answer, ["err", "bridge message nests deeper than 64 levels"])
        self.assertEqual(d.invoke("store|get", {"rid": rid, "key": "e2eDeep"}), ["ok", [None, False]])
        self.assertEqual(d.invoke("os|locale"), ["ok", "ru-RU"])

    def test_credentials_in_the_keyring(self):
        d = self.driver
        email, password = "игрок+1@example.com", "pa ss&=+%word"
        self.assertEqual(d.invoke("credentials|get", {"account": email}), ["ok", None])
        self.assertEqual(d.invoke("credentials|set", {"account": email, "password": password}), ["ok", None])
        self.assertEqual(secret_lookup(email), password)
        self.assertEqual(d.invoke("credentials|get", {"account": email}), ["ok", password])
        self.assertEqual(d.invoke("credentials|set", {"account": email, "password": "second"}), ["ok", None])
        self.assertEqual(d.invoke("credentials|get", {"account": email}), ["ok", "second"], "replaced, not added")
        self.assertEqual(d.invoke("credentials|delete", {"account": email}), ["ok", None])
        self.assertIsNone(secret_lookup(email))
        self.assertEqual(d.invoke("credentials|get", {"account": email}), ["ok", None])
        self.assertEqual(d.invoke("credentials|delete", {"account": email}), ["ok", None], "deleting twice")
        status, text = d.invoke("credentials|set", {"account": email})
        self.assertEqual(status, "err")
        self.assertIn("`password`", text)
        self.driver_log.flush()
        log = (OUTPUT / "plugins-webdriver.log").read_text(errors="replace")
        self.assertNotIn(password, log)

    def test_dialog_answers_the_test_folder(self):
        options = {"title": "Выбор папки", "defaultPath": os.path.expanduser("~"), "directory": True, "multiple": False}
        self.assertEqual(self.driver.invoke("dialog|open", {"options": options}), ["ok", str(self.picked)])

    def test_http_reaches_the_api_only(self):
        d = self.driver
        status, rid = d.invoke("http|fetch", {"clientConfig": {
            "method": "POST", "url": "https://127.0.0.1:8443/qz/LauncherLoginAction",
            "headers": [["Content-Type", "application/x-www-form-urlencoded"]], "data": "email=a%40b&password=x"}})
        self.assertEqual(status, "ok", rid)
        status, head = d.invoke("http|fetch_send", {"rid": rid})
        self.assertEqual(status, "ok", head)
        self.assertEqual((head["status"], head["statusText"], head["rid"]), (201, "Created", rid))
        self.assertEqual(d.invoke("http|fetch_read_body", {"rid": rid}), ["ok", "created"])
        status, rid = d.invoke("http|fetch", {"clientConfig": {
            "method": "GET", "url": "https://127.0.0.1:8443/moved", "headers": [], "data": None}})
        self.assertEqual(d.invoke("http|fetch_send", {"rid": rid})[1]["status"], 302)
        self.assertEqual(d.invoke("http|fetch_cancel", {"rid": rid}), ["ok", None])
        for url in ["http://127.0.0.1:8443/webApi/GetNews/", "https://localhost:8443/webApi/GetNews/",
                    "https://127.0.0.1:8443@example.com/webApi/GetNews/"]:
            status, text = d.invoke("http|fetch", {"clientConfig": {"method": "GET", "url": url, "headers": []}})
            self.assertEqual(status, "err", url)
            self.assertIn("outside the HTTP scope", text)
        # The page's own start-up requests (web font, update feed, ...) reach the server too; of the paths
        # these calls name, only the two admitted ones may arrive.
        named = {"/qz/LauncherLoginAction", "/moved", "/webApi/GetNews/"}
        requests = [r for r in self.server.requests() if r["path"] in named]
        self.assertEqual([(r["method"], r["path"]) for r in requests],
                         [("POST", "/qz/LauncherLoginAction"), ("GET", "/moved")])
        self.assertEqual(requests[0]["body"], "email=a%40b&password=x")

    def test_http_refuses_the_clients_own_headers_and_requests_past_the_cap(self):
        d = self.driver
        # "Content-Length: 0" next to a body would have the server read the body as a second request.
        smuggled = "GET /webApi/GetNews/ HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n\r\n"
        for name in ["Content-Length", "transfer-encoding", "Host"]:
            status, text = d.invoke("http|fetch", {"clientConfig": {
                "method": "POST", "url": "https://127.0.0.1:8443/qz/LauncherLoginAction",
                "headers": [[name, "0" if name == "Content-Length" else "chunked"]], "data": smuggled}})
            self.assertEqual(status, "err", name)
            self.assertIn("invalid args `clientConfig.headers` for command `http|fetch`: the header " + name, text)
        self.assertFalse([r for r in self.server.requests() if r["path"] == "/webApi/GetNews/"])

        # Requests to a route that never answers fill the cap (the page's own may hold a few places of it).
        admitted = []
        for _ in range(17):
            status, value = d.invoke("http|fetch", {"clientConfig": {
                "method": "GET", "url": "https://127.0.0.1:8443/silent", "headers": []}})
            if status != "ok":
                break
            admitted.append(value)
        self.assertEqual(status, "err", admitted)
        self.assertIn("too many requests in flight: the page may have 16 at once", value)
        self.assertLessEqual(len(admitted), 16)
        for rid in admitted:
            self.assertEqual(d.invoke("http|fetch_cancel", {"rid": rid}), ["ok", None])
        # Once the cancelled transfers have stopped there is room again.
        fetch_ten = {"clientConfig": {"method": "GET", "url": "https://127.0.0.1:8443/ten", "headers": []}}

        def admitted_again():
            answer = d.invoke("http|fetch", fetch_ten)
            return answer if answer[0] == "ok" else None
        again = wait_for(admitted_again)
        self.assertIsNotNone(again)
        self.assertEqual(d.invoke("http|fetch_read_body", {"rid": again[1]}), ["ok", "0123456789"])

    def test_programs_started_while_a_request_is_open_get_the_standard_streams_only(self):
        self.maxDiff = None
        d = self.driver
        launcher = window_pid(self.wid)
        with tempfile.TemporaryDirectory() as tmp:
            game = Path(tmp) / "Velmorra"
            (game / "EasyAntiCheat").mkdir(parents=True)
            programs = [game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe", game / "Tessaride.exe"]
            for program in programs:
                shutil.copy(os.environ["GAME_STAND_IN"], program)
            silent = lambda: len([r for r in self.server.requests() if r["path"] == "/silent"])
            before = silent()
            status, rid = d.invoke("http|fetch", {"clientConfig": {
                "method": "GET", "url": "https://127.0.0.1:8443/silent", "headers": []}})
            self.assertEqual(status, "ok", rid)
            try:
                # The server has the request and does not answer: the launcher holds the page's connection open
                # (libcurl's sockets are not closed on exec), and it ignores SIGPIPE.
                self.assertTrue(wait_for(lambda: silent() > before), "the request did not reach the server")
                self.assertTrue(connections(launcher, 8443), "the launcher holds no connection to the server")
                self.assertTrue(signal_mask(launcher, "SigIgn") & (1 << (signal.SIGPIPE - 1)), "SIGPIPE not ignored")
                standard_streams = sorted(fd for fd in os.listdir(f"/proc/{launcher}/fd") if int(fd) <= 2)

                self.assertEqual(d.invoke("launch_game", {"gamePath": str(game), "args": "login:a"}), ["ok", None])
                for program in programs:
                    with self.subTest(program.name):
                        record = Path(str(program) + ".record")
                        self.assertTrue(wait_for(record.exists), "the program did not start")
                        inherited = json.loads(record.read_text())["inherited"]
                        got = dict(inherited, descriptors=sorted(inherited["descriptors"]))
                        self.assertEqual(got, {"descriptors": standard_streams, "SigIgn": "0" * 16, "SigBlk": "0" * 16},
                                         inherited["descriptors"])
            finally:
                self.assertEqual(d.invoke("http|fetch_cancel", {"rid": rid}), ["ok", None])

    def test_drag_region_moves_the_window(self):
        d = self.driver
        d.execute("""
          window.__e2ePresses = 0;
          document.addEventListener('mousedown', () => window.__e2ePresses++, true);
          const bar = document.createElement('div');
          bar.id = 'e2e-bar';
          bar.setAttribute('data-drag-region', '');
          bar.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:40px;z-index:99999;background:#246';
          const inner = document.createElement('span');
          inner.id = 'e2e-title';
          inner.textContent = 'title';
          inner.style.cssText = 'position:absolute;left:400px;top:5px;width:100px;height:30px';
          bar.appendChild(inner);
          document.body.appendChild(bar);
          return true;""")
        x, y, _, _ = window_geometry(self.wid)

        xdotool("mousemove", "--sync", x + 100, y + 20)
        # The pointer moves on at once, before the press has gone through the page and come back as
        # start_dragging: the move starts from where the button went down, not from where the pointer is then.
        xdotool("mousedown", 1, "mousemove", x + 140, y + 40)
        time.sleep(0.5)
        for step in range(3, 11):
            xdotool("mousemove", "--sync", x + 100 + 20 * step, y + 20 + 10 * step)
            time.sleep(0.05)
        xdotool("mouseup", 1)
        moved = wait_for(lambda: window_geometry(self.wid)[:2] == (x + 200, y + 100), timeout=5)
        self.assertTrue(moved, f"window at {window_geometry(self.wid)[:2]}, expected {(x + 200, y + 100)}")
        self.assertEqual(d.execute("return window.__e2ePresses"), 0, "the page saw the drag region's press")

        # A press on a child without the mark is the page's own and moves nothing.
        x, y, _, _ = window_geometry(self.wid)
        xdotool("mousemove", "--sync", x + 420, y + 20)
        xdotool("mousedown", 1)
        time.sleep(0.5)
        xdotool("mousemove", "--sync", x + 520, y + 80)
        xdotool("mouseup", 1)
        time.sleep(0.5)
        self.assertEqual(window_geometry(self.wid)[:2], (x, y))
        self.assertEqual(d.execute("return window.__e2ePresses"), 1)
        self.assertEqual(d.invoke("window|start_dragging"), ["ok", None], "no press held: nothing moves")
        self.assertEqual(window_geometry(self.wid)[:2], (x, y))
        d.execute("document.getElementById('e2e-bar').remove(); return true;")

    def test_window_resized_follows_toggle_maximize(self):
        # Maximising needs a window manager; this test runs one for as long as it lasts.
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            root = lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                          capture_output=True, text=True).stdout
            self.assertTrue(wait_for(lambda: "window id" in root(), timeout=10), "openbox did not start")
            time.sleep(0.5)
            d = self.driver
            d.execute(CAPTURE_EVENTS)
            self.assertEqual(d.invoke("event|listen", {"event": "window_resized", "handler": 4242}), ["ok", 4242])
            resized = lambda: [p for e, p in d.execute("return window.__e2eEvents") if e == "window_resized"]
            self.assertEqual(d.invoke("window|toggle_maximize"), ["ok", None])
            self.assertTrue(wait_for(lambda: any(p["maximized"] for p in resized()), timeout=10), resized())
            last = resized()[-1]
            self.assertEqual(last, {"width": 1920, "height": 1080, "maximized": True})
            self.assertEqual(d.invoke("window|is_maximized"), ["ok", True])

            self.assertEqual(d.invoke("window|toggle_maximize"), ["ok", None])
            self.assertTrue(wait_for(lambda: resized()[-1] == {"width": 1390, "height": 816, "maximized": False},
                                     timeout=10), resized())
            self.assertEqual(d.invoke("window|is_maximized"), ["ok", False])

            # A double press on the drag region toggles maximisation too.
            d.execute("""
              const bar = document.createElement('div');
              bar.id = 'e2e-bar';
              bar.setAttribute('data-drag-region', '');
              bar.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:40px;z-index:99999';
              document.body.appendChild(bar);
              return true;""")
            x, y, _, _ = window_geometry(self.wid)
            xdotool("mousemove", "--sync", x + 100, y + 20)
            xdotool("click", "--repeat", 2, "--delay", 120, 1)
            self.assertTrue(wait_for(lambda: resized()[-1]["maximized"], timeout=10), resized())
            self.assertEqual(d.invoke("window|toggle_maximize"), ["ok", None])
            self.assertTrue(wait_for(lambda: not resized()[-1]["maximized"], timeout=10), resized())
            d.execute("document.getElementById('e2e-bar').remove(); return true;")
            self.assertEqual(d.invoke("event|unlisten", {"event": "window_resized", "handler": 4242}), ["ok", None])
        finally:
            wm.terminate()
            wm.wait(10)


class PickerAndMissingKeyring(unittest.TestCase):
    """A launcher without the test picker's folder, on a session bus that has no Secret Service."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="e2e-plugins-bare-"))
        cls.bus = PrivateBus(cls.work)
        env = {k: v for k, v in os.environ.items() if k != "LAUNCHER_TEST_PICK_FOLDER"}
        env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address
        cls.driver_log = open(OUTPUT / "plugins-bare-webdriver.log", "w")
        cls.driver = Driver(BINARY, env=env, stderr=cls.driver_log)
        cls.wid = wait_for(window_id)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.driver_log.close()
        cls.bus.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_credentials_reject_without_a_secret_service(self):
        for command, args in [("credentials|set", {"account": "a@example.com", "password": "p"}),
                              ("credentials|get", {"account": "a@example.com"}),
                              ("credentials|delete", {"account": "a@example.com"})]:
            status, text = self.driver.invoke(command, args)
            self.assertEqual(status, "err", command)
            self.assertIn("the Secret Service cannot be reached", text)

    def test_real_picker_opens_and_is_cancelled(self):
        d = self.driver
        title = "Выбор папки e2e"
        d.execute("""
          window.__e2ePick = null;
          window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'dialog|open', args: {options: {
              title: arguments[0], defaultPath: arguments[1], directory: true, multiple: false}}}))
            .then(v => { window.__e2ePick = ['ok', JSON.parse(v)]; }, e => { window.__e2ePick = ['err', e.message]; });
          return true;""", title, str(self.work))

        def picker():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                 capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        picker_id = wait_for(picker, timeout=15)
        self.assertIsNotNone(picker_id, "the folder picker did not show")
        time.sleep(1)  # let it draw for the screenshot
        subprocess.run(["import", "-window", "root", str(OUTPUT / "folder-picker.png")], check=False)
        self.assertIsNone(d.execute("return window.__e2ePick"), "answered before the picker closed")
        xdotool("windowfocus", "--sync", picker_id)
        xdotool("key", "--clearmodifiers", "Escape")
        self.assertTrue(wait_for(lambda: d.execute("return window.__e2ePick") is not None, timeout=10))
        self.assertEqual(d.execute("return window.__e2ePick"), ["ok", None])
        self.assertTrue(wait_for(lambda: picker() is None, timeout=5), "the picker is still shown")


if __name__ == "__main__":
    unittest.main(verbosity=2)
