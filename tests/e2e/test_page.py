"""Whole-program tests of the page as a player uses it: the real launcher under Xvfb with a window manager,
its page driven through WebKitWebDriver, the test game server with the demo scenario behind it, an unlocked
keyring on the session bus. What is asserted is what the player sees (the texts of the page's message
tables) and what lands on disk (the settings file, the keyring, the game folder, the stand-in programs'
records of their arguments).

Run by tests/e2e/run inside a network namespace of its own (tests/e2e/tests.cmake), so the test game server
can take the page's API address, https://127.0.0.1:8443/. Screenshots go to <E2E_OUTPUT>/screens/.
"""
import filecmp
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from page_session import (SCHEMA, GameServer, Keyring, Launcher, Messages, PrivateBus, Scenario, png_size, secret_lookup,
                          wait_for, xprop)
from test_launcher import BINARY, OUTPUT

SCREENS = OUTPUT / "screens"
PKI = BINARY.parent / "test-pki"
STORE = Path("com.quorvel.launcher") / ".settings.dat"
DEMO = json.loads((Path(__file__).resolve().parent.parent / "server" / "scenarios" / "demo.json").read_text())
ACCOUNT = DEMO["accounts"][0]
EMAIL, PASSWORD = ACCOUNT["email"], ACCOUNT["password"]
msg = None  # the page's message tables, once the module is set up
modules = {}


def anti_cheat_product_id():
    for line in (BINARY.parent / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("LAUNCHER_EAC_PRODUCT_ID:"):
            return line.split("=", 1)[1]
    raise RuntimeError("the build folder does not say its anti-cheat product identifier")


def setUpModule():
    global msg
    msg = Messages()
    SCREENS.mkdir(parents=True, exist_ok=True)
    # Minimising and maximising need a window manager.
    modules["wm"] = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
    if not wait_for(lambda: "window id" in root(), timeout=10):
        raise RuntimeError("openbox did not start")
    modules["keyring"] = Keyring()


def tearDownModule():
    modules["keyring"].stop()
    modules["wm"].terminate()
    modules["wm"].wait(10)


class PlayerTest(unittest.TestCase):
    """A fresh data folder, a scenario made from the demo one and the server on the API address, for the
    launchers that one test class starts in turn."""

    language = "ru_RU"

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix=f"e2e-{cls.__name__}-"))
        cls.data = cls.work / "data"
        cls.games = cls.work / "Игры"
        cls.games.mkdir()
        cls.scenario = Scenario(cls.work)
        # The keyring lives as long as the module: no class sees another's saved password.
        subprocess.run(["secret-tool", "clear", "xdg:schema", SCHEMA, "email", EMAIL], timeout=20)
        cls.prepare()
        cls.server = GameServer(cls.scenario, cls.work / "requests.jsonl", PKI)
        cls.launcher = None
        cls.runs = 0

    @classmethod
    def prepare(cls):
        """Changes the scenario or the data folder before the server starts."""

    @classmethod
    def tearDownClass(cls):
        if cls.launcher:
            cls.launcher.driver.quit()
            cls.launcher.wait_ended()
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def start(cls, **env):
        cls.runs += 1
        environment = dict(os.environ, LANGUAGE=cls.language, LAUNCHER_TEST_PICK_FOLDER=str(cls.games),
                           XDG_DATA_HOME=str(cls.data), XDG_CACHE_HOME=str(cls.work / "cache"))
        environment.update(env)
        cls.launcher = Launcher(BINARY, environment, OUTPUT / f"{cls.__name__}-{cls.runs}.log", SCREENS)
        return cls.launcher

    def stop(self):
        # What the page's Content-Security-Policy refused is read while the page is still there.
        violations = self.policy_violations() if self.launcher.running() else []
        output = self.launcher.close()
        type(self).launcher = None
        for failure in ["ERROR: AddressSanitizer", "runtime error:"]:
            self.assertNotIn(failure, output)
        self.assertEqual(violations, [], "the page's Content-Security-Policy refused what the page uses")
        return output

    def policy_violations(self):
        """What the page's Content-Security-Policy has refused in this run, as "directive address" texts; the
        test build's page keeps them from its first script line on."""
        violations = self.launcher.js("return window.__LAUNCHER_POLICY_VIOLATIONS__ ?? null;")
        self.assertIsNotNone(violations, "the page keeps no record of refusals")
        return violations

    # --- what lands on disk ---

    @classmethod
    def store_file(cls):
        return cls.data / STORE

    def settings(self):
        return json.loads(self.store_file().read_text())

    def requests(self, method_path):
        method, path = method_path.split(" ", 1)
        return [r for r in self.server.requests() if r["method"] == method and r["path"] == path]

    # --- what the player sees ---

    def assertShows(self, css, expected, timeout=30):
        self.assertEqual(self.launcher.wait_text(css, expected, timeout=timeout), expected, css)

    def wait_main_screen(self):
        """Waits for the main screen and the end of the after-login sequence: the button is free and the
        status line holds an outcome, not one of the steps on the way."""
        page = self.launcher
        self.assertTrue(page.wait_shown(".play-button", timeout=30), "the main screen did not show")
        on_the_way = {msg(language, key) for language in ("en", "ru")
                      for key in ("app.initializing", "app.autoLogin", "app.versionCheck")}
        settled = lambda: page.js("const b = document.querySelector('.play-button'); return !!b && !b.disabled;") and (
            page.text(".status-container .error-message") or page.text(".status-container .status-text") not in on_the_way)
        self.assertTrue(wait_for(settled, timeout=30), page.text(".status-container"))

    def login_by_form(self, email, password, remember=True):
        page = self.launcher
        self.assertTrue(page.wait_shown(".login-box"), "the login page did not show")
        page.type("#email", email)
        page.type("#password", password)
        if page.js("return document.querySelector('#remember').checked") != remember:
            page.click("#remember")
        page.click(".login-button")

    def open_settings(self):
        page = self.launcher
        page.click(".profile-trigger")
        page.click(".dropdown-menu a:nth-of-type(2)")
        self.assertTrue(page.wait_shown(".modal-content .setting-item"), "the settings dialog did not open")

    def screenshot(self, name):
        path = self.launcher.screenshot(name)
        self.assertEqual(png_size(path), (1390, 816), path)


def client_files(folder):
    """Paths (with "/") of the regular files under `folder`, but the launcher's own hash cache."""
    found = set()
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/")
            if path != "local_manifest.json":
                found.add(path)
    return found


class MainRoad(PlayerTest):
    """One player's road through the launcher, step after step in one data folder: the first start, a login
    that is remembered, the install, a restart, the update, the repair, the languages, the game start, the
    uninstall, the logout and the title bar's controls."""

    def setUp(self):
        if self.launcher is None:
            self.start(LAUNCHER_STARTUP_PROBE="report")

    def game(self):
        return self.games / "Velmorra"

    def test_01_first_start_picks_russian_and_stores_it(self):
        page = self.launcher
        self.assertShows(".login-box .title", msg("ru", "login.title"))
        self.assertEqual(page.text(".login-box .subtitle"), msg("ru", "login.noSavedAccounts"))
        self.assertEqual(page.text(".login-box .divider"), msg("ru", "common.or") + " " + msg("ru", "login.newLoginDivider"))
        self.assertEqual(page.text(".login-button"), msg("ru", "login.loginButton").upper())
        self.assertEqual(page.text(".remember-me label"), msg("ru", "login.rememberMe"))
        self.assertEqual(page.js("return document.querySelector('#email').placeholder"),
                         msg("ru", "login.usernamePlaceholder"))
        self.assertEqual(self.settings(), {"launcherLanguage": "ru"})
        # The login background and the web font come from the server, through the test certificate.
        self.assertTrue(wait_for(lambda: self.requests("GET /images/login-background.jpg")), self.server.paths())
        self.assertTrue(wait_for(lambda: page.js(
            "return [...document.fonts].some(f => f.family.replace(/[\"']/g, '') === 'Inter' && f.status === 'loaded')")),
            "the web font did not load")
        self.screenshot("login")
        # The start-up benchmark's probe: the page's first message, then the login page drawn, once each.
        lines = [line.split()[0] for line in self.launcher.log_path.read_text().splitlines()
                 if line.startswith(("first-page-message ", "login-page-shown "))]
        self.assertEqual(lines, ["first-page-message", "login-page-shown"])

    def test_02_login_with_remember_keeps_the_password_in_the_keyring(self):
        page = self.launcher
        self.login_by_form(EMAIL, PASSWORD)
        self.wait_main_screen()
        self.assertEqual(page.text(".user-name"), ACCOUNT["login"])
        self.assertShows(".status-container .status-text", msg("ru", "app.versionStatus.installRequired"))
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.install"))
        self.assertEqual(page.text(".slide-title"), DEMO["news"][0]["title_ru"])
        self.assertEqual(page.texts(".thumbnail .thumb-content"), [n["title_ru"] for n in DEMO["news"]])
        self.assertTrue(wait_for(lambda: page.js("const a = document.querySelector('.user-avatar');"
                                                 "return a.complete && a.naturalWidth > 0;")), "no avatar")

        self.assertEqual(secret_lookup(EMAIL), PASSWORD)
        self.assertEqual(self.settings(), {"launcherLanguage": "ru", "savedAccounts": [{"email": EMAIL}],
                                           "lastUsedAccount": EMAIL})
        self.assertNotIn(PASSWORD, self.store_file().read_text())
        self.assertEqual([r["body"] for r in self.requests("POST /qz/LauncherLoginAction")],
                         ["email=demo%40quorvel.test&password=demo-password"])
        self.screenshot("main-screen")

    def test_03_install_from_the_archive_into_the_chosen_folder(self):
        page = self.launcher
        page.click(".play-button")
        self.assertShows(".modal-title", msg("ru", "installModal.title"))
        self.assertEqual(page.text(".modal-description"), msg("ru", "installModal.description"))
        self.assertTrue(wait_for(lambda: page.value(".path-input") == os.path.expanduser("~")), page.value(".path-input"))
        self.screenshot("install-dialog")
        page.click(".browse-button")
        self.assertTrue(wait_for(lambda: page.value(".path-input") == str(self.games)), page.value(".path-input"))
        page.click(".modal-actions .button-primary")

        self.assertShows(".status-container .status-text", msg("ru", "app.updateComplete"), timeout=90)
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.play"))
        self.assertIsNone(page.text(".modal-overlay"))
        self.assertEqual(client_files(self.game()), client_files(self.scenario.client))
        for path in client_files(self.scenario.client):
            self.assertTrue(filecmp.cmp(self.game() / path, self.scenario.client / path, shallow=False), path)
        for program in ["Tessaride.exe", "EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe"]:
            self.assertEqual((self.game() / program).stat().st_mode & 0o777, 0o755, program)
        self.assertFalse((self.game() / "game_install.zip").exists())
        settings = self.settings()
        self.assertEqual((settings["gameDirectory"], settings["gameVersion"]), (str(self.game()), "1.2.0"))
        self.assertEqual([json.loads(r["body"]) for r in self.requests("POST /game/GetUpdateV2")],
                         [{"isInstall": False, "version": "0.0.0", "isChecking": False}])
        self.assertEqual(len(self.requests("GET /client/game_install.zip")), 1)
        self.assertEqual(self.requests("GET /client/manifest.json"), [])

    def test_04_restart_logs_in_by_itself_and_offers_the_update(self):
        self.stop()
        # The server now has 1.3.0: one file changed, one new, one gone; the game also wrote a log of its own.
        client = self.scenario.client
        (client / "data" / "world.pak").write_bytes(os.urandom(70000))
        (client / "data" / "patch.pak").write_bytes(b"patch 1.3.0\n" * 100)
        (client / "readme.txt").unlink()
        self.scenario.data["client"]["version"] = "1.3.0"
        self.scenario.write()
        (self.game() / "logs").mkdir()
        (self.game() / "logs" / "game.log").write_text("played\n")
        logins = len(self.requests("POST /qz/LauncherLoginAction"))

        page = self.start()
        self.wait_main_screen()
        self.assertEqual(page.text(".user-name"), ACCOUNT["login"])
        self.assertShows(".status-container .status-text", msg("ru", "app.versionStatus.updateAvailable"))
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.update"))
        self.assertEqual(len(self.requests("POST /qz/LauncherLoginAction")), logins + 1)
        self.assertEqual(json.loads(self.requests("POST /game/CheckVersion")[-1]["body"]),
                         {"isInstall": True, "version": "1.2.0"})

    def test_05_update_by_manifest(self):
        page = self.launcher
        page.click(".play-button")
        self.assertShows(".status-container .status-text", msg("ru", "app.updateComplete"), timeout=90)
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.play"))
        self.assertEqual(client_files(self.game()), client_files(self.scenario.client))
        for path in client_files(self.scenario.client):
            self.assertTrue(filecmp.cmp(self.game() / path, self.scenario.client / path, shallow=False), path)
        self.assertTrue((self.game() / "logs").is_dir(), "the clean-up removes files, never folders")
        cache = json.loads((self.game() / "local_manifest.json").read_text())
        self.assertEqual(sorted(record["path"] for record in cache), sorted(client_files(self.scenario.client)))
        self.assertEqual(self.settings()["gameVersion"], "1.3.0")
        self.assertEqual(json.loads(self.requests("POST /game/GetUpdateV2")[-1]["body"]),
                         {"isInstall": True, "version": "1.2.0", "isChecking": True})
        downloads = sorted(r["path"] for r in self.server.requests() if r["path"].startswith("/client/files/"))
        self.assertEqual(downloads, ["/client/files/data/patch.pak", "/client/files/data/world.pak"])
        self.assertEqual(len(self.requests("GET /client/game_install.zip")), 1, "no second archive")

    def test_06_repair_from_the_settings_dialog(self):
        page = self.launcher
        (self.game() / "data" / "world.pak").write_bytes(b"damaged")
        (self.game() / "data" / "settings.ini").unlink()
        self.open_settings()
        self.assertEqual(page.text(".modal-title"), msg("ru", "settingsModal.title"))
        self.assertEqual(page.texts(".setting-label"),
                         [msg("ru", "settingsModal.launcherLanguage"), msg("ru", "settingsModal.gameLanguage")])
        self.assertEqual(page.texts(".select-trigger"),
                         [msg("ru", "settingsModal.langRussian"), msg("ru", "settingsModal.langEnglish")])
        self.assertEqual(page.text(".danger-zone .button-danger"), msg("ru", "settingsModal.uninstallGame"))
        self.screenshot("settings-dialog")
        updates = len(self.requests("POST /game/GetUpdateV2"))
        page.click(".modal-actions .button-secondary")

        self.assertTrue(wait_for(lambda: filecmp.cmp(self.game() / "data" / "world.pak",
                                                     self.scenario.client / "data" / "world.pak", shallow=False),
                                 timeout=90), "world.pak was not repaired")
        self.assertShows(".status-container .status-text", msg("ru", "app.updateComplete"))
        self.assertTrue(filecmp.cmp(self.game() / "data" / "settings.ini", self.scenario.client / "data" / "settings.ini",
                                    shallow=False))
        self.assertEqual(len(self.requests("POST /game/GetUpdateV2")), updates + 1)
        self.assertEqual(json.loads(self.requests("POST /game/GetUpdateV2")[-1]["body"]),
                         {"isInstall": True, "version": "1.3.0", "isChecking": True})
        self.assertIsNone(page.text(".modal-overlay"))

    def test_07_settings_switch_the_interface_language_live_and_store_the_game_language(self):
        page = self.launcher
        self.open_settings()
        page.click(".setting-item:nth-of-type(1) .select-trigger")
        self.assertEqual(page.texts(".select-option"),
                         [msg("ru", "settingsModal.langRussian"), msg("ru", "settingsModal.langEnglish")])
        page.click(".setting-item:nth-of-type(1) .select-option:nth-of-type(2)")
        # Every text on show switches at once, the dialog stays open and the news come again in English.
        self.assertShows(".modal-title", msg("en", "settingsModal.title"))
        self.assertEqual(page.texts(".setting-label"),
                         [msg("en", "settingsModal.launcherLanguage"), msg("en", "settingsModal.gameLanguage")])
        self.assertEqual(page.text(".status-container .status-text"), msg("en", "app.updateComplete"))
        self.assertEqual(page.text(".play-button .button-text"), msg("en", "app.playButton.play"))
        self.assertShows(".slide-title", DEMO["news"][0]["title_en"])
        self.assertEqual(self.settings()["launcherLanguage"], "en")
        self.assertNotIn("gameLanguage", self.settings())

        page.click(".setting-item:nth-of-type(2) .select-trigger")
        page.click(".setting-item:nth-of-type(2) .select-option:nth-of-type(1)")
        self.assertTrue(wait_for(lambda: self.settings().get("gameLanguage") == "ru"), self.settings())
        self.assertEqual(page.texts(".select-trigger"),
                         [msg("en", "settingsModal.langEnglish"), msg("en", "settingsModal.langRussian")])
        self.screenshot("settings-dialog-english")
        page.click(".modal-actions .button-primary")
        self.assertIsNone(page.text(".modal-overlay"))

    def test_08_play_starts_anti_cheat_then_the_game_with_the_launch_parameters(self):
        page = self.launcher
        setup = self.game() / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe.args"
        game = self.game() / "Tessaride.exe.args"
        page.click(".play-button")
        self.assertTrue(wait_for(game.exists, timeout=30), "the game was not started")
        self.assertEqual(setup.read_text().splitlines(), ["install", anti_cheat_product_id()])
        launch = DEMO["launch"]
        self.assertEqual(game.read_text().splitlines(), [
            f"login:{ACCOUNT['login']}", f"token:{ACCOUNT['token']}", "language:ru", f"ls:{launch['loginIp']}",
            f"ls_port:{launch['loginPort']}", f"gs:{launch['serverIp']}", f"gs_port:{launch['serverPort']}"])
        self.assertEqual(json.loads(self.requests("POST /qz/CheckUser/")[-1]["body"]),
                         {"Login": ACCOUNT["login"], "Token": ACCOUNT["token"]})
        self.assertTrue(wait_for(lambda: "Iconic" in xprop(page.wid, "WM_STATE")), "the window was not minimised")
        self.assertShows(".status-container .status-text", msg("en", "app.launching"))
        subprocess.run(["xdotool", "windowactivate", "--sync", page.wid], check=True, timeout=20)
        self.assertTrue(wait_for(lambda: "Normal" in xprop(page.wid, "WM_STATE")))
        game.unlink()
        setup.unlink()

    def test_09_uninstall_after_confirmation(self):
        page = self.launcher
        self.open_settings()
        page.click(".danger-zone .button-danger")
        self.assertShows(".confirm-modal-content .modal-title", msg("en", "confirmModal.uninstallTitle"))
        self.assertEqual(page.text(".confirm-modal-content .modal-description"), msg("en", "confirmModal.uninstallMessage"))
        self.assertEqual(page.texts(".confirm-modal-content button"), [msg("en", "common.cancel"), msg("en", "common.confirm")])
        self.screenshot("confirm-dialog")
        page.click(".confirm-modal-content .button-secondary")
        self.assertIsNone(page.text(".modal-overlay"))
        self.assertTrue(self.game().is_dir(), "cancelled, yet the game is gone")

        self.open_settings()
        page.click(".danger-zone .button-danger")
        page.click(".confirm-modal-content .button-danger")
        self.assertShows(".status-container .status-text", msg("en", "app.uninstalled"))
        self.assertEqual(page.text(".play-button .button-text"), msg("en", "app.playButton.install"))
        self.assertFalse(self.game().exists())
        self.assertTrue(self.games.is_dir())
        settings = self.settings()
        self.assertEqual((settings["gameDirectory"], settings["gameVersion"]), (None, None))

    def test_10_logout_returns_to_the_login_page_with_the_saved_account(self):
        page = self.launcher
        page.click(".profile-trigger")
        page.click(".dropdown-item-logout")
        self.assertShows(".login-box .title", msg("en", "login.title"))
        self.assertTrue(wait_for(lambda: page.texts(".saved-account-item .account-email") == [EMAIL]),
                        page.texts(".saved-account-item .account-email"))
        self.assertEqual(self.settings()["lastUsedAccount"], EMAIL)
        self.assertEqual(secret_lookup(EMAIL), PASSWORD)

    def test_11_the_content_security_policy_refused_nothing_on_the_road(self):
        # By now this run has shown the main screen with its news, avatar, icons and web font, every dialog,
        # both languages and the login page with its background.
        self.assertEqual(self.policy_violations(), [])

    def test_12_title_bar_minimises_maximises_and_closes(self):
        page = self.launcher
        page.press(".window-controls .control-btn:nth-of-type(1)")
        self.assertTrue(wait_for(lambda: "Iconic" in xprop(page.wid, "WM_STATE")), xprop(page.wid, "WM_STATE"))
        subprocess.run(["xdotool", "windowactivate", "--sync", page.wid], check=True, timeout=20)
        self.assertTrue(wait_for(lambda: "Normal" in xprop(page.wid, "WM_STATE")))

        maximized = lambda: "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ" in xprop(page.wid, "_NET_WM_STATE")
        self.assertTrue(page.exists(".icon-maximize"))
        page.press(".window-controls .control-btn:nth-of-type(2)")
        self.assertTrue(wait_for(maximized), xprop(page.wid, "_NET_WM_STATE"))
        self.assertTrue(wait_for(lambda: page.exists(".icon-restore")), "the icon did not turn to restore")
        page.press(".window-controls .control-btn:nth-of-type(2)")
        self.assertTrue(wait_for(lambda: not maximized()), xprop(page.wid, "_NET_WM_STATE"))
        self.assertTrue(wait_for(lambda: page.exists(".icon-maximize")))

        page.press(".window-controls .close-btn")
        self.assertTrue(page.wait_ended(), "the launcher still runs after its close button")
        self.stop()


class ServerFaults(PlayerTest):
    """A server that is down, answers 500 or something that is not JSON, or refuses: the page's text, and
    nothing stored or lost."""

    def test_failed_logins_then_a_main_screen_without_news_or_version(self):
        page = self.start()
        self.assertTrue(page.wait_shown(".login-box"))
        before = self.settings()
        success = {"msg": "success", "Return": True, "ReturnCode": 0, "Login": "x", "Token": "y", "Cash": 0}
        cases = [
            ("the server is down", None, msg("ru", "errors.api.networkErrorLogin")),
            ("status 500", {"status": 500, "json": success}, msg("ru", "errors.api.networkErrorLogin")),
            ("not JSON", {"body": "<html><body>Bad gateway</body></html>", "headers": {"Content-Type": "text/html"}},
             "JSON Parse error: Unrecognized token '<'"),
            ("wrong password", {}, msg("ru", "errors.api.invalidCredentials")),
            ("unknown result code", {"json": {"msg": "fail", "Return": False, "ReturnCode": 1234}},
             msg("ru", "errors.api.unknown", code=1234)),
        ]
        for name, route, expected in cases:
            with self.subTest(name):
                if route is None:
                    self.server.stop()
                self.scenario.set_routes({"POST /qz/LauncherLoginAction": route} if route else {})
                password = PASSWORD + "-wrong" if name == "wrong password" else PASSWORD
                self.login_by_form(EMAIL, password)
                self.assertShows(".login-box .error-message", expected)
                self.assertEqual((page.value("#email"), page.value("#password")), (EMAIL, password))
                self.assertFalse(page.js("return document.querySelector('.login-button').disabled"))
                if route is None:
                    self.server.start()
                    self.screenshot("login-error")
        self.assertEqual(self.settings(), before)
        self.assertIsNone(secret_lookup(EMAIL))

        # Logged in at last, while the news are not JSON and the version check answers 500.
        self.scenario.set_routes({"GET /webApi/GetNews/": {"body": "<html>", "headers": {"Content-Type": "text/html"}},
                                  "POST /game/CheckVersion": {"status": 500, "body": "down"}})
        self.login_by_form(EMAIL, PASSWORD, remember=False)
        self.wait_main_screen()
        self.assertShows(".status-container .error-message", msg("ru", "errors.api.networkErrorVersion"))
        self.assertIsNone(page.text(".status-container .status-text"))
        self.assertEqual(page.text(".slide-title"), msg("ru", "app.news.errorTitle"))
        self.assertEqual(page.text(".slide-description"), msg("ru", "app.news.errorDesc"))
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.play"))
        self.assertEqual(self.settings(), before, "a login without remembering stores nothing")
        self.screenshot("main-screen-errors")
        self.stop()


class UpdateAnswerFaults(PlayerTest):
    """An installed client whose update meets a manifest that is not JSON, or addresses of a scheme other than
    HTTP(S) in the server's answer: the update fails with its text, and the game folder stays as it was."""

    @classmethod
    def prepare(cls):
        cls.game = cls.games / "Velmorra"
        (cls.game / "saves").mkdir(parents=True)
        (cls.game / "Tessaride.exe").write_bytes(b"the installed game")
        (cls.game / "saves" / "player.sav").write_bytes(b"the player's own file")
        # What a file:// answer would copy in: a manifest on this disk and the file it lists.
        cls.local = cls.work / "local"
        (cls.local / "files").mkdir(parents=True)
        (cls.local / "files" / "copied.bin").write_bytes(b"copied")
        (cls.local / "manifest.json").write_text(json.dumps({"version": "1.3.0", "files": [
            {"path": "copied.bin", "hash": hashlib.sha256(b"copied").hexdigest(), "size": 6}]}))
        cls.store_file().parent.mkdir(parents=True)
        cls.store_file().write_text(json.dumps({"launcherLanguage": "ru", "gameDirectory": str(cls.game),
                                                "gameVersion": "1.1.0"}))

    def folder(self):
        return {path: (self.game / path).read_bytes() for path in client_files(self.game)}

    def test_the_update_fails_and_the_game_folder_stays_as_it_was(self):
        page = self.start()
        self.login_by_form(EMAIL, PASSWORD, remember=False)
        self.wait_main_screen()
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.update"))
        before = self.folder()
        cases = [
            ("a manifest that is not JSON",
             {"GET /client/manifest.json": {"body": '{"files":[],"version":"x":{}]}',
                                            "headers": {"Content-Type": "application/json"}}},
             "[json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing object"
             " - unexpected ':'; expected '}'"),
            ("a manifest address on this disk",
             {"POST /game/GetUpdateV2": {"json": {
                 "msg": "success client files check", "Return": True, "ReturnCode": 0, "version": "1.3.0",
                 "manifest_url": (self.local / "manifest.json").as_uri(),
                 "base_url": (self.local / "files").as_uri() + "/"}}},
             'Protocol "file" not supported or disabled in libcurl'),
        ]
        for name, routes, details in cases:
            with self.subTest(name):
                self.scenario.set_routes(routes)
                page.click(".play-button")
                self.assertShows(".status-container .error-message", msg("ru", "errors.launcher.update", details=details),
                                 timeout=60)
                self.assertEqual(self.folder(), before)
                self.assertFalse((self.game / "local_manifest.json").exists())
                self.assertEqual(self.settings()["gameVersion"], "1.1.0")
                self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.update"))
        self.screenshot("update-answer-faults")
        self.stop()


class ManifestSizesBeyond64Bits(PlayerTest):
    """An installed client with a stale file, updated by a manifest of two entries of 2^63 bytes each: sizes
    whose sum does not fit in 64 bits. Both files are checked, the stale one is fetched again, and the hash
    cache records what is on disk."""

    listed = ["Tessaride.exe", "data/world.pak"]

    @classmethod
    def prepare(cls):
        cls.game = cls.games / "Velmorra"
        (cls.game / "data").mkdir(parents=True)
        shutil.copyfile(cls.scenario.client / "Tessaride.exe", cls.game / "Tessaride.exe")
        (cls.game / "data" / "world.pak").write_bytes(b"a stale world")
        files = [{"path": path, "hash": hashlib.sha256((cls.scenario.client / path).read_bytes()).hexdigest(),
                  "size": 2 ** 63} for path in cls.listed]
        manifest = {"version": cls.scenario.data["client"]["version"], "files": files}
        cls.scenario.set_routes({"GET /client/manifest.json": {"json": manifest}})
        cls.store_file().parent.mkdir(parents=True)
        cls.store_file().write_text(json.dumps({"launcherLanguage": "ru", "gameDirectory": str(cls.game),
                                                "gameVersion": "1.1.0"}))

    def test_the_stale_file_is_repaired_and_recorded(self):
        page = self.start()
        self.login_by_form(EMAIL, PASSWORD, remember=False)
        self.wait_main_screen()
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.update"))
        page.click(".play-button")
        self.assertShows(".status-container .status-text", msg("ru", "app.updateComplete"), timeout=90)
        self.assertEqual(client_files(self.game), set(self.listed))
        for path in self.listed:
            self.assertTrue(filecmp.cmp(self.game / path, self.scenario.client / path, shallow=False), path)
        downloads = [r["path"] for r in self.server.requests() if r["path"].startswith("/client/files/")]
        self.assertEqual(downloads, ["/client/files/data/world.pak"])
        cache = json.loads((self.game / "local_manifest.json").read_text())
        self.assertEqual([(r["path"], r["hash"], r["size"]) for r in cache],
                         [(path, hashlib.sha256((self.game / path).read_bytes()).hexdigest(),
                           (self.game / path).stat().st_size) for path in self.listed])
        self.assertEqual(self.settings()["gameVersion"], self.scenario.data["client"]["version"])
        self.screenshot("manifest-sizes-beyond-64-bits")
        self.stop()


class AliasedManifestEntries(PlayerTest):
    """An installed client with a stale data/world.pak, updated and then repaired twice by a manifest whose
    entries name one file twice with other contents ("data/world.pak" and "data//world.pak"; "data/extra.bin",
    served slowly, and "data/extra.bin/."), and which lists the launcher's own "local_manifest.json" and a
    path below it. Every run completes and leaves the two files alone, no record that the checks trust lies,
    and the cache stays a file. A later manifest that lists each file once repairs them."""

    extra = b"A" * 40000

    @classmethod
    def entry(cls, path, content):
        return {"path": path, "hash": hashlib.sha256(content).hexdigest(), "size": len(content)}

    @classmethod
    def client_entries(cls):
        return [cls.entry(path, (cls.scenario.client / path).read_bytes()) for path in sorted(client_files(cls.scenario.client))]

    @classmethod
    def serve(cls, files):
        manifest = {"version": cls.scenario.data["client"]["version"], "files": files}
        cls.scenario.set_routes({
            "GET /client/manifest.json": {"json": manifest},
            "GET /client/files/data//world.pak": {"body": "another world"},
            "GET /client/files/data/extra.bin": {"body": cls.extra.decode(), "faults": "drip:40000"},
            "GET /client/files/data/extra.bin/": {"body": "B" * 100},
            "GET /client/files/data/extra.bin/.": {"body": "B" * 100},
        })

    @classmethod
    def prepare(cls):
        cls.game = cls.games / "Velmorra"
        shutil.copytree(cls.scenario.client, cls.game)
        (cls.game / "data" / "world.pak").write_bytes(b"a stale world")
        cls.serve(cls.client_entries() + [
            cls.entry("data//world.pak", b"another world"),
            cls.entry("data/extra.bin", cls.extra),
            cls.entry("data/extra.bin/.", b"B" * 100),
            cls.entry("local_manifest.json", b"not the cache"),
            cls.entry("local_manifest.json/inner.bin", b"not below the cache"),
        ])
        cls.store_file().parent.mkdir(parents=True)
        cls.store_file().write_text(json.dumps({"launcherLanguage": "ru", "gameDirectory": str(cls.game),
                                                "gameVersion": "1.1.0"}))

    def update_and_wait(self, start):
        page = self.launcher
        updates = len(self.requests("POST /game/GetUpdateV2"))
        start()
        self.assertTrue(wait_for(lambda: len(self.requests("POST /game/GetUpdateV2")) > updates, timeout=30))
        ended = lambda: page.js("return !document.querySelector('.play-button').disabled;") and (
            page.text(".status-container .error-message")
            or page.text(".status-container .status-text") == msg("ru", "app.updateComplete"))
        self.assertTrue(wait_for(ended, timeout=90), page.text(".status-container"))
        self.assertIsNone(page.text(".status-container .error-message"))
        self.assertEqual(page.text(".status-container .status-text"), msg("ru", "app.updateComplete"))

    def repair(self):
        self.open_settings()
        self.launcher.click(".modal-actions .button-secondary")

    def assertOnlyBytesOfTheEntries(self):
        """No record that the checks trust lies, and each aliased file holds the bytes of one of its entries."""
        self.assertNoTrustedRecordLies()
        world = (self.game / "data" / "world.pak").read_bytes()
        self.assertIn(world, {b"a stale world", b"another world", (self.scenario.client / "data" / "world.pak").read_bytes()})
        extra = self.game / "data" / "extra.bin"
        if extra.exists():
            self.assertIn(extra.read_bytes(), {self.extra, b"B" * 100}, "bytes of neither entry")

    def assertNoTrustedRecordLies(self):
        self.assertTrue((self.game / "local_manifest.json").is_file())
        for record in json.loads((self.game / "local_manifest.json").read_text()):
            local = self.game.joinpath(*[part for part in record["path"].split("/") if part not in ("", ".")])
            if not local.is_file():
                continue
            stat = local.stat()
            held = (stat.st_size, stat.st_mtime_ns // 100)
            written = (record["size"], record["modified"]["secs_since_epoch"] * 10 ** 7
                       + record["modified"]["nanos_since_epoch"] // 100)
            if held == written:
                self.assertEqual(record["hash"].lower(), hashlib.sha256(local.read_bytes()).hexdigest(), record["path"])

    def test_every_run_leaves_the_aliased_files_alone_and_a_later_manifest_repairs_them(self):
        page = self.start()
        self.login_by_form(EMAIL, PASSWORD, remember=False)
        self.wait_main_screen()
        self.assertEqual(page.text(".play-button .button-text"), msg("ru", "app.playButton.update"))
        self.update_and_wait(lambda: page.click(".play-button"))
        self.assertOnlyBytesOfTheEntries()
        for _ in range(2):
            self.update_and_wait(self.repair)
            self.assertOnlyBytesOfTheEntries()
        self.assertEqual((self.game / "data" / "world.pak").read_bytes(), b"a stale world")
        self.assertFalse((self.game / "data" / "extra.bin").exists())
        self.assertFalse((self.game / "local_manifest.json" / "inner.bin").exists())
        downloads = [r["path"] for r in self.server.requests() if r["path"].startswith("/client/files/")]
        self.assertEqual(downloads, [])

        # Each file listed once: both are fetched and recorded.
        self.serve(self.client_entries() + [self.entry("data/extra.bin", self.extra)])
        self.update_and_wait(self.repair)
        self.assertNoTrustedRecordLies()
        self.assertTrue(filecmp.cmp(self.game / "data" / "world.pak", self.scenario.client / "data" / "world.pak",
                                    shallow=False))
        self.assertEqual((self.game / "data" / "extra.bin").read_bytes(), self.extra)
        cache = json.loads((self.game / "local_manifest.json").read_text())
        self.assertEqual(sorted(r["path"] for r in cache), sorted(client_files(self.scenario.client) | {"data/extra.bin"}))
        downloads = sorted(r["path"] for r in self.server.requests() if r["path"].startswith("/client/files/"))
        self.assertEqual(downloads, ["/client/files/data/extra.bin", "/client/files/data/world.pak"])
        self.screenshot("aliased-manifest-entries-repaired")
        output = self.stop()
        # Three runs with two contradicted files and two entries at the cache file each.
        self.assertEqual(output.count("Ошибка при проверке файла: "), 12, output)
        self.assertNotIn("Ошибка скачивания файла: ", output)


class CorruptSettings(PlayerTest):
    """A settings file that is not JSON: English, the page works, and the file is never written over."""

    broken = b'{"launcherLanguage": "ru", "savedAccounts": [{"email": "demo@quorvel.test"'

    @classmethod
    def prepare(cls):
        cls.store_file().parent.mkdir(parents=True)
        cls.store_file().write_bytes(cls.broken)

    def test_the_page_says_so_and_the_file_stays_as_it_was(self):
        page = self.start()
        self.assertShows(".login-box .title", msg("en", "login.title"))
        self.assertEqual(page.text(".login-box .subtitle"), msg("en", "login.noSavedAccounts"))

        # Remembering needs the settings: the login does not complete and says why.
        self.login_by_form(EMAIL, PASSWORD)
        self.assertShows(".login-box .error-message",
                         f"failed to load store {self.store_file()}: the file is not valid JSON")
        self.assertIsNone(secret_lookup(EMAIL))

        self.login_by_form(EMAIL, PASSWORD, remember=False)
        self.wait_main_screen()
        self.assertShows(".status-container .error-message", msg("en", "errors.launcher.storeInit"))
        self.assertEqual(page.text(".status-container .status-text"), msg("en", "app.initializing"))
        self.assertEqual(page.text(".play-button .button-text"), msg("en", "app.playButton.play"))
        self.assertEqual(self.requests("POST /game/CheckVersion"), [], "no version check without the settings")

        # A game language picked now cannot be stored either.
        self.open_settings()
        page.click(".setting-item:nth-of-type(2) .select-trigger")
        page.click(".setting-item:nth-of-type(2) .select-option:nth-of-type(1)")
        self.assertShows(".status-container .error-message", msg("en", "errors.launcher.saveLang"))
        page.click(".modal-actions .button-primary")
        self.stop()
        self.assertEqual(self.store_file().read_bytes(), self.broken)
        left = [name for name in os.listdir(self.store_file().parent) if name.startswith(".settings.dat.")]
        self.assertEqual(left, [], "a temporary file was left")


class WithoutKeyring(PlayerTest):
    """No Secret Service on the desktop: a password still in the settings file keeps working and stays there;
    once a keyring is there, it moves into it."""

    saved = {"launcherLanguage": "ru", "savedAccounts": [{"email": EMAIL, "password": PASSWORD}], "lastUsedAccount": EMAIL}

    @classmethod
    def prepare(cls):
        cls.scenario.data["accounts"].append(dict(ACCOUNT, email="second@quorvel.test", login="Second", token="t2"))
        cls.scenario.write()
        cls.store_file().parent.mkdir(parents=True)
        cls.store_file().write_text(json.dumps(cls.saved))

    def test_saved_password_keeps_working_and_moves_once_a_keyring_is_there(self):
        bus = PrivateBus(self.work)
        try:
            page = self.start(DBUS_SESSION_BUS_ADDRESS=bus.address)
            self.wait_main_screen()
            self.assertEqual(page.text(".user-name"), ACCOUNT["login"])
            self.assertEqual(self.settings(), self.saved, "the password could not move and must stay")

            page.click(".profile-trigger")
            page.click(".dropdown-item-logout")
            self.assertTrue(page.wait_shown(".login-box"))
            self.assertTrue(wait_for(lambda: page.texts(".saved-account-item .account-email") == [EMAIL]),
                            page.texts(".saved-account-item .account-email"))
            # A new account cannot be remembered without a keyring: the login does not complete.
            self.login_by_form("second@quorvel.test", PASSWORD)
            self.assertTrue(wait_for(lambda: (page.text(".login-box .error-message") or "").startswith(
                "the Secret Service cannot be reached")), page.text(".login-box .error-message"))
            self.assertTrue(page.exists(".login-box"))
            self.stop()
        finally:
            bus.stop()
        self.assertEqual(self.settings(), self.saved)

        page = self.start()
        self.wait_main_screen()
        self.assertEqual(page.text(".user-name"), ACCOUNT["login"])
        self.assertEqual(self.settings(), dict(self.saved, savedAccounts=[{"email": EMAIL}]))
        self.assertEqual(secret_lookup(EMAIL), PASSWORD)
        self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
