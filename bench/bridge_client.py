"""What the benchmarks that drive the agent's bridge share: the commands of
a running `quarn --serve`, a free loopback port, and the bridge's tools once
the host has started it. Everything stays on 127.0.0.1."""
import json
import socket
import sys
import urllib.error
import urllib.request


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Host:
    """The command channel of `quarn --serve` at `url` with its `token`."""

    def __init__(self, url, token):
        self.url, self.token = url, token

    def call(self, cmd, **args):
        req = urllib.request.Request(self.url + "/ipc/invoke", json.dumps({"cmd": cmd, "args": args}).encode(),
                                     {"x-quarn-ipc-token": self.token, "Content-Type": "application/json"})
        answer = json.load(urllib.request.urlopen(req, timeout=3600))
        if not answer.get("ok"):
            sys.exit(f"{cmd} failed: {answer}")
        return answer.get("value")

    def start_bridge(self):
        settings = self.call("codex_save_bridge_settings", settings={"enabled": True, "port": free_port()})
        return Bridge(f"http://127.0.0.1:{settings['port']}", settings["sessionToken"])


class Bridge:
    """The agent's bridge: `tool` sends the arguments as JSON (or `body`, the
    request's bytes as they are) and answers the tool's result; a refusal
    ends the benchmark unless `refusals`, when its error body is the answer."""

    def __init__(self, url, token):
        self.url, self.token = url, token

    def tool(self, name, body=None, refusals=False, **args):
        req = urllib.request.Request(f"{self.url}/{name}", body if body is not None else json.dumps(args).encode(),
                                     {"x-quarn-token": self.token, "Content-Type": "application/json"})
        try:
            return json.load(urllib.request.urlopen(req, timeout=3600))
        except urllib.error.HTTPError as e:
            if refusals and e.code == 400:
                return json.load(e)
            sys.exit(f"{name} failed: {e.code} {e.read()[:300]}")
