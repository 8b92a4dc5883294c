"""Helpers for driving the launcher's page as a player does: the test game server with a scenario made from
the demo scenario, one launcher run through WebKitWebDriver, the page's texts from its message tables.

Used by test_page.py and by the demo's walk (demo_walk.py). The launcher must find the server where the
demo build's page looks for it, https://127.0.0.1:8443/, so whatever uses these helpers runs where that
port is free (the tests in a network namespace of their own).
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import time
from pathlib import Path

from webdriver import Driver

SOURCE = Path(__file__).resolve().parent.parent.parent
SERVER = SOURCE / "tests" / "server"
DEMO_SCENARIO = SERVER / "scenarios" / "demo.json"
TITLE = "Ombrevast Quorvel Launcher"
API_PORT = 8443
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def wait_for(predicate, timeout=15.0, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


KEYRING_PASSWORD = "e2e keyring password"
SCHEMA = "com.quorvel.launcher.Account"


def secret_lookup(email):
    out = subprocess.run(["secret-tool", "lookup", "xdg:schema", SCHEMA, "email", email],
                         capture_output=True, text=True, timeout=20)
    return out.stdout if out.returncode == 0 else None


class Keyring:
    """An unlocked gnome-keyring (secrets only) on the session bus, with its login keyring in XDG_DATA_HOME."""

    def __init__(self):
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(KEYRING_PASSWORD.encode())
        self.proc.stdin.close()
        # Asking for the name's owner starts nothing; a libsecret call would start a keyring of its own.
        if not wait_for(self._owns_name, timeout=20):
            raise RuntimeError("gnome-keyring did not come up")

    @staticmethod
    def _owns_name():
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"], capture_output=True, text=True)
        return "boolean true" in out.stdout

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class PrivateBus:
    """A session bus of its own that offers no services: a desktop without a Secret Service."""

    def __init__(self, folder):
        config = Path(folder) / "bus.conf"
        config.write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f'<busconfig><type>session</type><listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>'
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
            '<allow own="*"/></policy></busconfig>\n')
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def load_messages():
    """The page's two message tables, {"en": {...}, "ru": {...}}, read from ui/src/locales by node."""
    script = ("const t = {}; for (const l of ['en', 'ru']) "
              "t[l] = (await import(process.argv[1] + '/' + l + '.js')).default; console.log(JSON.stringify(t));")
    out = subprocess.run(["node", "--input-type=module", "-e", script, str(SOURCE / "ui" / "src" / "locales")],
                         capture_output=True, text=True, check=True, timeout=60)
    return json.loads(out.stdout)


class Messages:
    """msg("ru", "login.title", email=...) gives the text the page shows for a key, placeholders filled."""

    def __init__(self):
        self.tables = load_messages()

    def __call__(self, language, key, **values):
        node = self.tables[language]
        for part in key.split("."):
            node = node[part]
        for name, value in values.items():
            node = node.replace("{" + name + "}", str(value))
        return node


def window_id():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"{TITLE}"' in line:
            return line.split()[0]
    return None


def window_origin(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, timeout=10).stdout
    values = dict(line.strip().split(":  ", 1) for line in out.splitlines() if "Absolute upper-left" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def xprop(wid, prop):
    return subprocess.run(["xprop", "-id", wid, prop], capture_output=True, text=True, timeout=10).stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


class Scenario:
    """A scenario file of the test game server made from the demo scenario, with its own copy of the game
    client (tests change it between versions). The server reads the file at every request, so a change
    written here holds for the next request."""

    def __init__(self, folder):
        folder = Path(folder)
        self.path = folder / "scenario.json"
        self.client = folder / "client"
        demo_folder = DEMO_SCENARIO.parent
        self.data = json.loads(DEMO_SCENARIO.read_text())
        shutil.copytree(demo_folder / self.data["client"]["folder"], self.client, symlinks=True)
        self.data["client"]["folder"] = str(self.client)
        self.data["static"] = {prefix: str(demo_folder / where) for prefix, where in self.data["static"].items()}
        self.write()

    def write(self):
        temp = self.path.with_suffix(".tmp")
        temp.write_text(json.dumps(self.data, ensure_ascii=False, indent=1))
        temp.replace(self.path)

    def set_routes(self, routes):
        self.data["routes"] = routes
        self.write()


class GameServer:
    """The test game server on the page's API address. stop() and start() make a server that is down."""

    def __init__(self, scenario, log, pki):
        self.scenario, self.log, self.pki = scenario, Path(log), Path(pki)
        subprocess.run(["sh", str(SERVER / "make_pki.sh"), str(self.pki)], check=True)
        self.proc = None
        self.start()

    @staticmethod
    def listening():
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", API_PORT)) == 0

    def start(self):
        if self.listening():
            raise RuntimeError(f"something else listens on 127.0.0.1:{API_PORT}")
        self.proc = subprocess.Popen(
            ["python3", str(SERVER / "game_server.py"), "--scenario", str(self.scenario.path),
             "--cert", str(self.pki / "server.pem"), "--key", str(self.pki / "server.key"),
             "--port", str(API_PORT), "--log", str(self.log), "--exit-with-parent"], stdout=subprocess.DEVNULL)
        if not wait_for(self.listening, timeout=20):
            raise RuntimeError("the game server did not start")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None

    def requests(self):
        if not self.log.exists():
            return []
        return [r for r in map(json.loads, self.log.read_text().splitlines()) if r["event"] == "request"]

    def paths(self):
        return [(r["method"], r["path"]) for r in self.requests()]


class Launcher:
    """One run of the launcher, started by WebKitWebDriver with `env`; its standard error goes to `log`."""

    def __init__(self, binary, env, log, screens):
        self.log_path = Path(log)
        self.screens = Path(screens)
        self.log = open(self.log_path, "w")
        self.driver = Driver(binary, env=env, stderr=self.log)
        self.wid = wait_for(window_id)
        if not self.wid:
            raise RuntimeError("the launcher's window did not appear")
        out = xprop(self.wid, "_NET_WM_PID")
        self.pid = int(out.split("=")[1]) if "=" in out else None

    # --- the page ---

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def text(self, css):
        """The text of the first element matching `css` as the page holds it (before the theme's capitals),
        or None when there is none or it is not rendered."""
        return self.js("const e = document.querySelector(arguments[0]);"
                       "return e && e.getClientRects().length ? e.textContent.trim() : null;", css)

    def texts(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])]"
                       ".filter(e => e.getClientRects().length).map(e => e.textContent.trim());", css)

    def value(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.value : null;", css)

    def exists(self, css):
        return self.js("return !!document.querySelector(arguments[0]);", css)

    def wait_text(self, css, expected, timeout=30):
        """Waits until `css` shows `expected`; gives what it showed last."""
        wait_for(lambda: self.text(css) == expected, timeout=timeout)
        return self.text(css)

    def wait_shown(self, css, timeout=30):
        return wait_for(lambda: self.text(css) is not None, timeout=timeout)

    def element(self, css):
        found = self.driver.cmd("POST", "/elements", {"using": "css selector", "value": css})
        if not found:
            raise AssertionError(f"nothing on the page matches {css}")
        return found[0][ELEMENT]

    def click(self, css):
        """A click as the player makes it: on the element's centre, through the web view's input."""
        self.driver.cmd("POST", f"/element/{self.element(css)}/click", {})

    def press(self, css):
        """A click of the mouse through the X server at the element's centre. Nothing waits for the page to
        take it: for the window's own controls, after which the window may be gone or minimised."""
        x, y = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];", css)
        left, top = window_origin(self.wid)
        subprocess.run(["xdotool", "mousemove", "--sync", str(round(left + x)), str(round(top + y)), "click", "1"],
                       check=True, timeout=20)

    def type(self, css, text):
        element = self.element(css)
        self.driver.cmd("POST", f"/element/{element}/clear", {})
        self.driver.cmd("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, name):
        """Saves the page as the player sees it, screens/<name>.png; gives its path."""
        self.screens.mkdir(parents=True, exist_ok=True)
        path = self.screens / f"{name}.png"
        # Let transitions and images settle: two captures in a row that agree.
        previous = None
        for _ in range(30):
            png = base64.b64decode(self.driver.cmd("GET", "/screenshot"))
            if png == previous:
                break
            previous = png
            time.sleep(0.2)
        path.write_bytes(png)
        return path

    # --- the process ---

    def running(self):
        if self.pid is None:
            return False
        try:
            return Path(f"/proc/{self.pid}/stat").read_text().split()[2] != "Z"
        except FileNotFoundError:
            return False

    def wait_ended(self, timeout=20):
        return wait_for(lambda: not self.running() and window_id() is None, timeout=timeout)

    def close(self):
        """Ends the session (the launcher closes its window and ends) and gives the launcher's output."""
        self.driver.quit(end_session=self.running())
        ended = self.wait_ended()
        self.log.close()
        if not ended and self.running():
            os.kill(self.pid, 9)
            raise RuntimeError("the launcher did not end with its session")
        return self.log_path.read_text(errors="replace")


