#!/usr/bin/env python3
"""The demo's main road without a display: logs the demo account in, installs the game into a folder of its
own, shows the main screen and starts the game (the demo client's stand-in programs), saving a screenshot of
each step. scripts/demo runs it under Xvfb with a session bus, fresh XDG folders and the demo server up.

  demo_walk.py LAUNCHER OUT_DIR
"""
import json
import os
import shutil
import sys
from pathlib import Path

from page_session import DEMO_SCENARIO, Keyring, Launcher, Messages, wait_for


class WalkFailed(Exception):
    pass


def main():
    binary, out = Path(sys.argv[1]), Path(sys.argv[2])
    games = out / "games"
    shutil.rmtree(games, ignore_errors=True)
    games.mkdir(parents=True)
    demo = json.loads(DEMO_SCENARIO.read_text())
    account = demo["accounts"][0]
    msg = Messages()
    said = lambda key: {msg(language, key) for language in ("en", "ru")}
    keyring = Keyring()
    env = dict(os.environ, LAUNCHER_TEST_PICK_FOLDER=str(games))
    log = out / "launcher.log"
    page = None
    shots = []

    def step(name, what):
        shots.append((what, page.screenshot(f"{len(shots) + 1}-{name}")))

    def expect(predicate, what, timeout=60):
        if not wait_for(predicate, timeout=timeout):
            raise WalkFailed(what)

    try:
        page = Launcher(binary, env, log, out)
        expect(lambda: page.text(".login-box .title") in said("login.title"), "the login page did not show")
        step("login", "login page")

        page.type("#email", account["email"])
        page.type("#password", account["password"])
        page.click(".login-button")
        expect(lambda: page.text(".status-container .status-text") in said("app.versionStatus.installRequired"),
               "the main screen did not offer the install")
        step("main-screen", f"main screen, logged in as {account['email']}")

        page.click(".play-button")
        expect(lambda: page.text(".modal-title") in said("installModal.title"), "the install dialog did not open")
        page.click(".browse-button")
        expect(lambda: page.value(".path-input") == str(games), "the folder picker did not answer")
        step("install-dialog", "install dialog, folder chosen")

        page.click(".modal-actions .button-primary")
        expect(lambda: page.text(".play-button .button-text") in said("app.playButton.play") and
               page.text(".status-container .status-text") in said("app.updateComplete"), "the install did not end")
        step("installed", f"installed into {games / 'Velmorra'}")

        game_args = games / "Velmorra" / "Tessaride.exe.args"
        page.click(".play-button")
        expect(game_args.exists, "the game was not started")
        expect(lambda: page.text(".status-container .status-text") in said("app.launching"), "no launch status")
        step("played", "game started")
    except Exception as error:
        print(f"demo: {error} (launcher output in {log})", file=sys.stderr)
        return 1
    finally:
        if page:
            page.close()
        keyring.stop()

    print("No display: the demo walked the main road under Xvfb. Screenshots:")
    for what, path in shots:
        print(f"  {what}: {path}")
    print("The stand-in game was started with: " + " ".join(game_args.read_text().split()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
