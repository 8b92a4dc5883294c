"""Smoke check of the test game server: the demo scenario answers every route of the page's API, the
update answer's addresses lead to a client archive and a manifest that agree, and the static assets are
served; a scenario of its own checks the refusals, malformed requests and the faults a test can ask for.

  python3 smoke_test.py PKI_DIR      (PKI_DIR: where make_pki.sh keeps the test certificate authority)
"""
import hashlib
import http.client
import io
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEMO = HERE / "scenarios" / "demo.json"
PKI = Path(sys.argv.pop(1) if len(sys.argv) > 1 else tempfile.mkdtemp())
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
JSON = {"Content-Type": "application/json"}


class Server:
    def __init__(self, scenario):
        subprocess.run(["sh", str(HERE / "make_pki.sh"), str(PKI)], check=True)
        self.process = subprocess.Popen(
            [sys.executable, str(HERE / "game_server.py"), "--scenario", str(scenario), "--port", "0",
             "--cert", str(PKI / "server.pem"), "--key", str(PKI / "server.key"), "--exit-with-parent"],
            stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the game server did not start: " + line)
        self.port = int(line.split()[1])
        self.origin = "https://127.0.0.1:%d" % self.port
        self.tls = ssl.create_default_context(cafile=str(PKI / "ca.pem"))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def request(self, method, address, body=None, headers=None, timeout=20):
        """(status, headers, body bytes) for a path or a full address of this server."""
        parts = urllib.parse.urlsplit(address)
        if parts.netloc:
            assert parts.netloc == "127.0.0.1:%d" % self.port, address
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=timeout)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            target = (parts.path or address) + ("?" + parts.query if parts.query else "")
            connection.request(method, target, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, answer.headers, answer.read()
        finally:
            connection.close()

    def api(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        assert status == 200, (path, status, data)
        return json.loads(data)


def login_form(email, password):
    return "email=%s&password=%s" % (urllib.parse.quote(email, safe=""), urllib.parse.quote(password, safe=""))


class DemoScenario(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(DEMO)
        cls.demo = json.loads(DEMO.read_text())
        cls.account = cls.demo["accounts"][0]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_login_and_launch_parameters(self):
        s, a = self.server, self.account
        self.assertEqual(s.api("POST", "/qz/LauncherLoginAction", login_form(a["email"], a["password"]), FORM),
                         {"msg": "success", "Return": True, "ReturnCode": 0, "Login": a["login"],
                          "Token": a["token"], "Cash": a["cash"]})
        for email, password, code in [(a["email"], a["password"] + "x", 1001), ("nobody@quorvel.test", "x", 1000)]:
            answer = s.api("POST", "/qz/LauncherLoginAction", login_form(email, password), FORM)
            self.assertEqual((answer["Return"], answer["ReturnCode"]), (False, code), answer)

        answer = s.api("POST", "/qz/CheckUser/", {"Login": a["login"], "Token": a["token"]}, JSON)
        self.assertEqual(answer, {"msg": "success", "Return": True, "ReturnCode": 0, "Login": a["login"],
                                  "Token": a["token"], **self.demo["launch"]})
        for login, token, code in [(a["login"], "other", 1001), (a["login"].lower(), a["token"], 1000)]:
            answer = s.api("POST", "/qz/CheckUser/", {"Login": login, "Token": token}, JSON)
            self.assertEqual((answer["msg"] == "success", answer["ReturnCode"]), (False, code), answer)

    def test_version_check(self):
        current = self.demo["client"]["version"]
        for installed, version, expected in [
            (False, "0.0.0", {"msg": "success install", "Return": True, "ReturnCode": 0}),
            (True, current, {"msg": "no update required", "Return": False, "ReturnCode": 2003}),
            (True, "0.9.0", {"msg": "success", "Return": True, "ReturnCode": 0, "version": current}),
        ]:
            self.assertEqual(self.server.api("POST", "/game/CheckVersion",
                                             {"isInstall": installed, "version": version}, JSON), expected)

    def test_news_with_images_and_the_page_assets(self):
        s = self.server
        answer = s.api("GET", "/webApi/GetNews/")
        self.assertEqual((answer["msg"], answer["Return"], answer["ReturnCode"]), ("success", True, 0))
        self.assertEqual([item["id"] for item in answer["news"]], [item["id"] for item in self.demo["news"]])
        for item in answer["news"]:
            self.assertTrue(item["img_bg"].startswith(s.origin + "/"), item)
            self.assertTrue(item["title_en"] and item["title_ru"] and item["small_news_text_en"])
        for address in [item["img_bg"] for item in answer["news"]] + ["/images/login-background.jpg"]:
            status, headers, body = s.request("GET", address)
            self.assertEqual((status, headers["Content-Type"], body[:3]), (200, "image/jpeg", b"\xff\xd8\xff"), address)

        status, headers, css = s.request("GET", "/fonts/inter.css")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/css"))
        faces = re.findall(r"font-weight: (\d+);[^}]*url\('([^']+)'\)", css.decode())
        self.assertEqual([weight for weight, _ in faces], ["400", "500", "700", "900"])
        for _, relative in faces:
            status, headers, body = s.request("GET", urllib.parse.urljoin(s.origin + "/fonts/inter.css", relative))
            self.assertEqual((status, headers["Content-Type"], headers["Access-Control-Allow-Origin"], body[:4]),
                             (200, "font/otf", "*", b"OTTO"), relative)

    def test_avatar_and_placeholder_pictures(self):
        s = self.server
        for address, expected in [
            ("/avatar/api/?name=D&background=1e1e2e&color=d9e0ee&size=32",
             ['width="32"', 'fill="#1e1e2e"', 'fill="#d9e0ee"', ">D</text>", "<circle"]),
            ("/avatar/api/?name=%3C&size=x", ['width="32"', ">&lt;</text>"]),
            ("/placeholder/1920x1080/0A0A0C/FF6666?text=%D0%9E%D0%A8%D0%98%D0%91%D0%9A%D0%90",
             ['width="1920"', 'height="1080"', 'fill="#0A0A0C"', 'fill="#FF6666"', ">ОШИБКА</text>"]),
        ]:
            status, headers, body = s.request("GET", address)
            self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"), address)
            for piece in expected:
                self.assertIn(piece, body.decode(), address)
        for address in ["/placeholder/wide/000/fff", "/placeholder/0x10/000/fff", "/placeholder/99999x10/000/fff"]:
            self.assertEqual(s.request("GET", address)[0], 404, address)

    def test_update_answers_lead_to_one_client_as_archive_and_by_manifest(self):
        s, client = self.server, self.demo["client"]
        install = s.api("POST", "/game/GetUpdateV2", {"isInstall": False, "version": "0.0.0", "isChecking": False}, JSON)
        self.assertEqual((install["msg"], install["Return"], install["version"]), ("success install", True, client["version"]))
        status, headers, archive = s.request("GET", install["url"])
        self.assertEqual((status, headers["Content-Type"]), (200, "application/zip"))
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            unpacked = {info.filename: (z.read(info), info.external_attr >> 16 & 0o111 != 0) for info in z.infolist()}
        self.assertTrue(unpacked["Tessaride.exe"][1] and unpacked["EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe"][1])
        self.assertFalse(unpacked["readme.txt"][1])

        for version, checking, msg in [("0.9.0", False, "success update"), (client["version"], True, "success client files check")]:
            answer = s.api("POST", "/game/GetUpdateV2", {"isInstall": True, "version": version, "isChecking": checking}, JSON)
            self.assertEqual(answer["msg"], msg)
        manifest = s.api("GET", answer["manifest_url"])
        self.assertEqual(manifest["version"], client["version"])
        self.assertEqual(sorted(f["path"] for f in manifest["files"]), sorted(unpacked))
        for entry in manifest["files"]:
            status, _, body = s.request("GET", answer["base_url"] + entry["path"])
            self.assertEqual((status, hashlib.sha256(body).hexdigest(), len(body)), (200, entry["hash"], entry["size"]))
            self.assertEqual(body, unpacked[entry["path"]][0])
        up_to_date = s.api("POST", "/game/GetUpdateV2", {"isInstall": True, "version": client["version"], "isChecking": False}, JSON)
        self.assertEqual((up_to_date["msg"], up_to_date["version"]), ("success", client["version"]))
        self.assertEqual(s.request("GET", answer["base_url"] + "../demo.json")[0], 404)


class RefusalsAndFaults(unittest.TestCase):
    """A scenario of its own: accounts in every state, and route entries that break answers."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.scenario = Path(cls.folder.name) / "scenario.json"
        cls.accounts = [
            {"email": "Ирина@quorvel.test", "password": "a+b &=%ü", "login": "Irina", "token": "t1"},
            {"email": "new@quorvel.test", "password": "pw", "login": "New", "token": "t2", "state": "unverified"},
            {"email": "ban@quorvel.test", "password": "pw", "login": "Ban", "token": "t3", "state": "banned"},
        ]
        cls.write({})
        cls.server = Server(cls.scenario)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    @classmethod
    def write(cls, routes):
        cls.scenario.write_text(json.dumps({"accounts": cls.accounts, "news": [], "routes": routes}))

    def tearDown(self):
        self.write({})

    def test_account_states_and_encoded_form_values(self):
        for account, code in zip(self.accounts, [0, 1005, 1006]):
            answer = self.server.api("POST", "/qz/LauncherLoginAction", login_form(account["email"], account["password"]), FORM)
            self.assertEqual(answer["ReturnCode"], code, account)
            answer = self.server.api("POST", "/qz/CheckUser/", {"Login": account["login"], "Token": account["token"]}, JSON)
            self.assertEqual(answer["ReturnCode"], code, account)
        # The blank of "a+b &=%ü" sent as "+" reads as a plus sign, so the password does not match.
        email = urllib.parse.quote(self.accounts[0]["email"], safe="")
        for password, code in [("a%2Bb%20%26%3D%25%C3%BC", 0), ("a%2Bb+%26%3D%25%C3%BC", 1001)]:
            answer = self.server.api("POST", "/qz/LauncherLoginAction", "email=%s&password=%s" % (email, password), FORM)
            self.assertEqual(answer["ReturnCode"], code, password)

    def test_malformed_requests(self):
        for path, body, headers, status in [
            ("/qz/LauncherLoginAction", login_form("a", "b"), JSON, 415),
            ("/qz/LauncherLoginAction", "email=a", FORM, 400),
            ("/qz/LauncherLoginAction", "email=a&password=%FF", FORM, 400),
            ("/qz/LauncherLoginAction", "email=a&email=b&password=c", FORM, 400),
            ("/qz/CheckUser/", {"Login": "Irina", "Token": "t1"}, FORM, 415),
            ("/qz/CheckUser/", {"Login": "Irina"}, JSON, 400),
            ("/qz/CheckUser/", '{"Login": "Irina", "Token": "t1", "Token": "t1"}', JSON, 400),
            ("/qz/CheckUser/", "[]", JSON, 400),
        ]:
            self.assertEqual(self.server.request("POST", path, body, headers)[0], status, (path, body))
        # Without a "client" the version check is not served.
        self.assertEqual(self.server.request("POST", "/game/CheckVersion", {"isInstall": True, "version": "1"}, JSON)[0], 404)

    def test_routes_break_generated_answers(self):
        s = self.server
        self.assertEqual(s.api("GET", "/webApi/GetNews/"), {"msg": "success", "Return": True, "ReturnCode": 0, "news": []})
        self.write({"GET /webApi/GetNews/": {"status": 500, "body": "<html>oops</html>"},
                    "POST /qz/CheckUser/": {"json": {"msg": "success", "ReturnCode": "0", "Login": 1}},
                    "POST /qz/LauncherLoginAction": {"faults": "stall"}})
        self.assertEqual(s.request("GET", "/webApi/GetNews/")[::2], (500, b"<html>oops</html>"))
        self.assertEqual(s.api("POST", "/qz/CheckUser/", {"Login": "Irina", "Token": "t1"}, JSON)["ReturnCode"], "0")
        with self.assertRaises(socket.timeout):
            s.request("POST", "/qz/LauncherLoginAction", login_form("a", "b"), FORM, timeout=1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
