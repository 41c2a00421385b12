"""What the benchmarks share: free loopback ports, a server process started
in a folder and waited for, one wrk run over keep-alive connections, and
timed calls for calls too slow for wrk's fixed window."""

import http.client
import os
import re
import signal
import socket
import subprocess
import time
import urllib.parse


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_text(path, text, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text.encode() in f.read():
                return
        time.sleep(0.05)
    raise RuntimeError("%s never showed %r" % (path, text))


class Server:
    def __init__(self, name, argv, ready_text, folder, cwd=None):
        self.name = name
        self.port = None
        self.output = os.path.join(folder, name + ".out")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT)
        wait_for_text(self.output, ready_text)

    def url(self):
        return "http://127.0.0.1:%d/RPC2" % self.port

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wrk(url, connections, seconds, script, environment=None):
    """Requests per second of one wrk run with the lua `script`; fails on
    any error response. `environment` adds variables the script reads."""
    result = subprocess.run(
        ["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds, "-s", script, url],
        check=True, capture_output=True, text=True,
        env=dict(os.environ, **(environment or {})))
    out = result.stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError("wrk saw errors:\n" + out)
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def timed_calls(url, seconds, body_path):
    """Calls per second of back-to-back POSTs of the body in `body_path` on
    one keep-alive connection, for at least `seconds`: whole calls over the
    time they took, so that calls of a second or so are counted exactly
    where wrk's fixed window would cut one off. Fails on any reply other
    than 200 or on a fault."""
    address = urllib.parse.urlsplit(url)
    with open(body_path, "rb") as f:
        body = f.read()
    connection = http.client.HTTPConnection(address.hostname, address.port)
    try:
        calls = 0
        start = time.monotonic()
        while calls == 0 or time.monotonic() - start < seconds:
            connection.request("POST", address.path, body, {"Content-Type": "text/xml"})
            reply = connection.getresponse()
            text = reply.read()
            if reply.status != 200 or b"<fault>" in text:
                raise RuntimeError("call failed: %d %r" % (reply.status, text[:500]))
            calls += 1
        return calls / (time.monotonic() - start)
    finally:
        connection.close()
