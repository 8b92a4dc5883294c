"""A small WebDriver client (W3C protocol over HTTP, standard library only) for WebKitWebDriver."""
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """Starts WebKitWebDriver and one session that runs `binary` as the browser."""

    def __init__(self, binary, args=(), env=None, timeout=30, stderr=None):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL,
                                     stderr=stderr if stderr is not None else subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + timeout
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "launcher",
            "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)},
        }}}
        self.session = self._request("POST", "/session", caps)["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge; returns ("ok", value) or ("err", text)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))"
            ".then(v => done(['ok', JSON.parse(v)]), e => done(['err', e && e.message !== undefined ? e.message : String(e)]));",
            command, args or {})

    def post(self, command, args=None):
        """Sends a command through the page's bridge without waiting for its answer: a call that ends the
        launcher (an update that starts the installer) is never answered."""
        self.execute(
            "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}));"
            " return true;",
            command, args or {})

    def screenshot(self, path):
        import base64
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def quit(self, end_session=True):
        """Ends the session (the browser closes) and the driver; end_session=False when the browser has
        ended by itself, so nothing waits for an answer that cannot come."""
        if end_session:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
