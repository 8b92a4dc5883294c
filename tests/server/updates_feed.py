"""The launcher's update feed and package as the test game server generates them from a scenario.

  "launcher_update": {
    "version": "1.0.6",                  # the feed's `version`
    "notes": "* Faster start",           # `notes` and `pub_date`, left out of the feed when absent
    "pub_date": "2025-02-01T12:00:00Z",
    "platform": "linux-x86_64",          # the package's key under `platforms` (this is the default)
    "package": "file",                   # the package; GET /updates/<its file name> serves it
    "secret_key": "file",                # the minisign secret key, made without a password (-W), that signs it
    "feed_faults": ["delay:1000"],       # optional: faults of the feed's answer (game_server.py's list)
    "signature_form": "crlf",            # optional: the signature file's lines ended by CR LF ("crlf"), its
                                         # last line without a line end ("unended"), or both ("crlf_unended")
    "fault": "tampered_package"          # optional, one of:
        # "tampered_package"  the package served differs from the signed one in its last byte
        # "other_key"         signed with a key pair made for that signature, not with secret_key
        # "tampered_comment"  the trusted comment of the signature file changed after signing
  }

GET /updates.json answers {"version", "notes", "pub_date", "platforms": {platform: {"url", "signature"}}},
where `signature` is the Base64 of the whole .minisig file that minisign writes (its default, prehashed
form) and `url` the package's address on this server. A 204 answer, a broken document or a failed package
download are "routes" entries for the same paths, which win over these.
"""

import base64
import os
import subprocess
import tempfile

FEED = "GET /updates.json"
PACKAGE_PREFIX = "/updates/"
FAULTS = {"tampered_package", "other_key", "tampered_comment"}
SIGNATURE_FORMS = {"crlf", "unended", "crlf_unended"}


def make_key_pair(folder):
    """A fresh key pair in `folder`; gives its secret key's path."""
    secret = os.path.join(folder, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", os.path.join(folder, "other.pub"), "-s", secret],
                   check=True, capture_output=True, timeout=30)
    return secret


def signature(update, relative):
    """The Base64 of the .minisig file that minisign writes for the scenario's package, with its fault."""
    fault = update.get("fault")
    if fault is not None and fault not in FAULTS:
        raise ValueError("unknown launcher_update fault " + repr(fault))
    with tempfile.TemporaryDirectory(prefix="updates-feed-") as folder:
        key = make_key_pair(folder) if fault == "other_key" else relative(update["secret_key"])
        out = os.path.join(folder, "package.minisig")
        subprocess.run(["minisign", "-S", "-s", key, "-m", relative(update["package"]), "-x", out,
                        "-t", "launcher " + update["version"]], check=True, capture_output=True, timeout=30)
        with open(out, "rb") as f:
            signed = f.read()
    if fault == "tampered_comment":
        lines = signed.split(b"\n")
        if not lines[2].startswith(b"trusted comment: "):
            raise ValueError("minisign wrote no trusted comment on the third line")
        lines[2] += b" (altered)"
        signed = b"\n".join(lines)
    form = update.get("signature_form")
    if form is not None and form not in SIGNATURE_FORMS:
        raise ValueError("unknown signature_form " + repr(form))
    if form in ("crlf", "crlf_unended"):
        signed = signed.replace(b"\n", b"\r\n")
    if form in ("unended", "crlf_unended"):
        signed = signed.rstrip(b"\r\n")
    return base64.b64encode(signed).decode()


def package_path(update):
    return PACKAGE_PREFIX + os.path.basename(update["package"])


def feed(update, relative, origin):
    document = {"version": update["version"]}
    for name in ("notes", "pub_date"):
        if name in update:
            document[name] = update[name]
    platform = update.get("platform", "linux-x86_64")
    document["platforms"] = {platform: {"url": origin + package_path(update),
                                        "signature": signature(update, relative)}}
    return document


def package(update, relative):
    with open(relative(update["package"]), "rb") as f:
        data = f.read()
    if update.get("fault") == "tampered_package" and data:
        data = data[:-1] + bytes([data[-1] ^ 0x01])
    return data


def generated_route(scenario, relative, method, path, origin):
    """The route for one request from the scenario's "launcher_update", or None. `relative` makes a
    scenario path absolute."""
    update = scenario.get("launcher_update")
    if not update:
        return None
    if method + " " + path == FEED:
        return {"json": feed(update, relative, origin), "faults": update.get("feed_faults") or []}
    if method == "GET" and path == package_path(update):
        return {"body_bytes": package(update, relative), "headers": {"Content-Type": "application/octet-stream"}}
    return None
