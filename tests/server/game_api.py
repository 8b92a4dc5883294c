"""The game server's API and game client as the test game server generates them from a scenario.

game_server.py documents the scenario keys ("accounts", "launch", "news", "client") and the answers. Every
function here gives a route of game_server.py's form (status, headers, one of json/body/body_bytes) or
None when the scenario does not provide the address.
"""

import hashlib
import io
import json
import os
import stat
import urllib.parse
import zipfile
from xml.sax.saxutils import escape

LOGIN = "POST /qz/LauncherLoginAction"
CHECK_USER = "POST /qz/CheckUser/"
NEWS = "GET /webApi/GetNews/"
CHECK_VERSION = "POST /game/CheckVersion"
UPDATE = "POST /game/GetUpdateV2"

# A fixed time for every archive entry, so that the same folder always gives the same archive.
ARCHIVE_TIME = (2024, 1, 1, 0, 0, 0)

ACCOUNT_REFUSALS = {"unverified": (1005, "account not verified"), "banned": (1006, "account banned")}


class BadRequest(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def ok(**members):
    return {"msg": "success", "Return": True, "ReturnCode": 0, **members}


def refused(code, msg):
    return {"msg": msg, "Return": False, "ReturnCode": code}


def with_origin(value, origin):
    """`value` with "{origin}" in every text replaced by the server's address."""
    if isinstance(value, str):
        return value.replace("{origin}", origin)
    if isinstance(value, list):
        return [with_origin(v, origin) for v in value]
    if isinstance(value, dict):
        return {k: with_origin(v, origin) for k, v in value.items()}
    return value


def content_type(headers):
    return (headers.get("Content-Type") or "").split(";")[0].strip().lower()


def form_fields(headers, body):
    """The fields of an application/x-www-form-urlencoded body, percent-decoded as UTF-8. A "+" is taken as
    itself: the page encodes a blank as %20."""
    if content_type(headers) != "application/x-www-form-urlencoded":
        raise BadRequest(415, "expected a form (application/x-www-form-urlencoded)")
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        raise BadRequest(400, "the form holds bytes that are not percent-encoded")
    fields = {}
    for pair in text.split("&") if text else []:
        name, sep, value = pair.partition("=")
        if not sep:
            raise BadRequest(400, "form field without '=': " + pair)
        try:
            name = urllib.parse.unquote(name, errors="strict")
            value = urllib.parse.unquote(value, errors="strict")
        except UnicodeDecodeError:
            raise BadRequest(400, "a form field is not UTF-8 once decoded")
        if name in fields:
            raise BadRequest(400, "form field given twice: " + name)
        fields[name] = value
    return fields


def json_fields(headers, body, types):
    """The members of a JSON object body, each of the exact type given in `types` (name -> type)."""
    if content_type(headers) != "application/json":
        raise BadRequest(415, "expected application/json")

    def no_duplicates(pairs):
        names = [k for k, _ in pairs]
        if len(names) != len(set(names)):
            raise BadRequest(400, "a key is given twice")
        return dict(pairs)

    try:
        value = json.loads(body.decode("utf-8"), object_pairs_hook=no_duplicates)
    except (UnicodeDecodeError, ValueError) as error:
        raise BadRequest(400, "not JSON: %s" % error)
    if not isinstance(value, dict):
        raise BadRequest(400, "not a JSON object")
    for name, kind in types.items():
        # bool is a subclass of int in Python; compare the types exactly.
        if type(value.get(name)) is not kind:
            raise BadRequest(400, "member %s missing or not %s" % (name, kind.__name__))
    return value


def find_account(scenario, key, value):
    for account in scenario.get("accounts") or []:
        if account.get(key) == value:
            return account
    return None


def login(scenario, headers, body):
    fields = form_fields(headers, body)
    for name in ("email", "password"):
        if name not in fields:
            raise BadRequest(400, "form field missing: " + name)
    account = find_account(scenario, "email", fields["email"])
    if account is None:
        return refused(1000, "account not found")
    if account.get("password") != fields["password"]:
        return refused(1001, "invalid credentials")
    if account.get("state", "active") in ACCOUNT_REFUSALS:
        return refused(*ACCOUNT_REFUSALS[account["state"]])
    return ok(Login=account.get("login"), Token=account.get("token"), Cash=account.get("cash"))


def check_user(scenario, headers, body):
    fields = json_fields(headers, body, {"Login": str, "Token": str})
    account = find_account(scenario, "login", fields["Login"])
    if account is None:
        return refused(1000, "account not found")
    if account.get("token") != fields["Token"]:
        return refused(1001, "invalid token")
    if account.get("state", "active") in ACCOUNT_REFUSALS:
        return refused(*ACCOUNT_REFUSALS[account["state"]])
    return ok(Login=account.get("login"), Token=account.get("token"), **(scenario.get("launch") or {}))


def check_version(client, headers, body):
    fields = json_fields(headers, body, {"isInstall": bool, "version": str})
    if not fields["isInstall"]:
        return {"msg": "success install", "Return": True, "ReturnCode": 0}
    if fields["version"] == client["version"]:
        return refused(2003, "no update required")
    return ok(version=client["version"])


def update(client, headers, body, origin):
    fields = json_fields(headers, body, {"isInstall": bool, "version": str, "isChecking": bool})
    by_manifest = {"manifest_url": origin + client["manifest"], "base_url": origin + client["files"]}
    if not fields["isInstall"]:
        return ok(msg="success install", version=client["version"], url=origin + client["archive"])
    if fields["version"] != client["version"]:
        return ok(msg="success update", version=client["version"], **by_manifest)
    if fields["isChecking"]:
        return ok(msg="success client files check", version=client["version"], **by_manifest)
    return ok(version=client["version"])


def client_files(folder):
    """(path with "/", full path) of every regular file under `folder`, sorted by path."""
    found = []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            full = os.path.join(top, name)
            if os.path.isfile(full) and not os.path.islink(full):
                found.append((os.path.relpath(full, folder).replace(os.sep, "/"), full))
    return sorted(found)


def client_archive(folder):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, full in client_files(folder):
            entry = zipfile.ZipInfo(path, ARCHIVE_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = (stat.S_IFREG | (os.stat(full).st_mode & 0o777)) << 16
            with open(full, "rb") as f:
                archive.writestr(entry, f.read())
    return out.getvalue()


def client_manifest(client, folder):
    files = []
    for path, full in client_files(folder):
        with open(full, "rb") as f:
            data = f.read()
        files.append({"path": path, "hash": hashlib.sha256(data).hexdigest(), "size": len(data)})
    return {"version": client["version"], "files": files}


def client_route(client, folder, path):
    if path == client.get("archive"):
        return {"body_bytes": client_archive(folder), "headers": {"Content-Type": "application/zip"}}
    if path == client.get("manifest"):
        return {"json": client_manifest(client, folder)}
    prefix = client.get("files")
    if prefix and path.startswith(prefix):
        wanted = urllib.parse.unquote(path[len(prefix):])
        for listed, full in client_files(folder):
            if listed == wanted:
                return {"body_file": full, "headers": {"Content-Type": "application/octet-stream"}}
    return None


def colour(text, fallback):
    """A colour of a query ("1e1e2e") as "#1e1e2e"; anything but 3 or 6 hexadecimal digits gives `fallback`."""
    if isinstance(text, str) and len(text) in (3, 6) and all(c in "0123456789abcdefABCDEF" for c in text):
        return "#" + text
    return fallback


def picture(width, height, background, foreground, text, round_shape=False):
    """An SVG picture: a plain or round field of one colour with a text in the middle."""
    shape = (f'<circle cx="{width / 2}" cy="{height / 2}" r="{min(width, height) / 2}" fill="{background}"/>'
             if round_shape else f'<rect width="100%" height="100%" fill="{background}"/>')
    size = max(8, min(width, height) // (2 if round_shape else 8))
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}">{shape}<text x="50%" y="50%" dominant-baseline="central" '
           f'text-anchor="middle" font-family="sans-serif" font-weight="bold" font-size="{size}" '
           f'fill="{foreground}">{escape(text)}</text></svg>')
    return {"body": svg, "headers": {"Content-Type": "image/svg+xml"}}


def avatar(query):
    """The avatar service: the letter `name` on a round field, `size` pixels wide."""
    fields = urllib.parse.parse_qs(query)
    first = lambda name, default: (fields.get(name) or [default])[0]
    size = int(first("size", "32")) if first("size", "32").isdigit() else 32
    size = min(max(size, 8), 512)
    return picture(size, size, colour(first("background", ""), "#1e1e2e"), colour(first("color", ""), "#d9e0ee"),
                   first("name", "?")[:2], round_shape=True)


def placeholder(rest, query):
    """The placeholder-image service: <width>x<height>/<background>/<text colour>?text=... under its prefix."""
    parts = rest.split("/")
    try:
        width, height = (int(v) for v in parts[0].split("x"))
    except ValueError:
        return None
    if not (0 < width <= 4096 and 0 < height <= 4096):
        return None
    background = colour(parts[1] if len(parts) > 1 else "", "#0a0a0c")
    foreground = colour(parts[2] if len(parts) > 2 else "", "#e4e4f0")
    text = (urllib.parse.parse_qs(query).get("text") or [""])[0]
    return picture(width, height, background, foreground, text)


def generated_route(scenario, relative, method, path, headers, body, origin, query=""):
    """The route for one request from the scenario's API, client and picture sections, or None. `relative`
    makes a scenario path absolute; `query` is the request's query text."""
    key = method + " " + path
    client = scenario.get("client")
    if method == "GET" and scenario.get("avatars") and path == scenario["avatars"]:
        return avatar(query)
    if method == "GET" and scenario.get("placeholders") and path.startswith(scenario["placeholders"]):
        return placeholder(path[len(scenario["placeholders"]):], query)
    try:
        if key in (LOGIN, CHECK_USER) and "accounts" in scenario:
            answer = (login if key == LOGIN else check_user)(scenario, headers, body)
        elif key == NEWS and "news" in scenario:
            answer = ok(news=scenario["news"])
        elif key == CHECK_VERSION and client:
            answer = check_version(client, headers, body)
        elif key == UPDATE and client:
            answer = update(client, headers, body, origin)
        elif method == "GET" and client:
            return client_route(client, relative(client["folder"]), path)
        else:
            return None
    except BadRequest as error:
        return {"status": error.status, "headers": {"Content-Type": "text/plain; charset=utf-8"},
                "body": str(error) + "\n"}
    return {"json": with_origin(answer, origin)}
