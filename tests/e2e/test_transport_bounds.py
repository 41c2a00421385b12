"""What one client may hold of the server, tried over real sockets as an
attacker would: chunked bodies that would take more memory than the room for
large bodies, replies that are never read, a body trickled a byte at a time,
and more connections than the server has slots. Each attack stays inside its
bound (the server's peak memory, a time-out, a share of the slots), and the
other clients are served all the while."""

import json
import os
import resource
import select
import shutil
import socket
import subprocess
import threading
import time
import unittest
import xmlrpc.client

from method_table import FAILED, NOT_SUPPORTED
from server_process import WAIT_SECONDS, start_serving
from test_discovery import V4_PROVIDER, install, write

MiB = 1 << 20
# The connection time-out of the server, in seconds.
TIMEOUT = 15
# Beyond a bound in time, what a loaded machine (and the sanitizer build)
# may add.
MARGIN = 10
# Generous for the sanitizer build on a busy machine, and far below the
# time-out that a locked-out client would wait.
PROMPTLY = 5.0
# Freed memory goes back to the allocator at once even in the sanitizer build,
# whose quarantine would otherwise hold it and look like growth.
SANITIZER_SETTINGS = "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"


def start_server(conf=None):
    asan_options = os.environ.get("ASAN_OPTIONS", "")
    return start_serving(conf=conf, environment={
        "ASAN_OPTIONS": (asan_options + ":" if asan_options else "") + SANITIZER_SETTINGS})


def head(extra=()):
    return ("\r\n".join(["POST /RPC2 HTTP/1.1", "Host: 127.0.0.1", "Content-Type: text/xml"] +
                        list(extra)) + "\r\n\r\n").encode()


def with_length(body):
    return head(["Content-Length: %d" % len(body)]) + body


def digest_call(data_bytes, name="Nobody"):
    return xmlrpc.client.dumps(({"OESName": name, "DigestData": xmlrpc.client.Binary(
        b"\x5a" * data_bytes)},), "Digest").encode()


def read_reply(sock):
    """(status, body) of one Content-Length framed response."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed by the server")
        data += chunk
    header, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in header.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed by the server")
        body += chunk
    return int(header.split(b" ")[1]), body


def still_open(sockets, quiet=2.0):
    """How many of `sockets` the server has not ended. What each had sent is
    read and thrown away until its end (or a reset) shows; a server that
    ended a connection with a reply half sent still sends the rest first, as
    fast as it is read, so a socket is open only when none of them has
    brought anything for `quiet` seconds and it has not ended."""
    poller = select.poll()
    waiting = {}
    for sock in sockets:
        sock.setblocking(False)
        poller.register(sock, select.POLLIN)
        waiting[sock.fileno()] = sock
    last_news = time.monotonic()
    while waiting and time.monotonic() - last_news < quiet:
        for handle, _ in poller.poll(100):
            try:
                ended = not waiting[handle].recv(1 << 20)
            except BlockingIOError:
                continue
            except (ConnectionResetError, BrokenPipeError):
                ended = True
            last_news = time.monotonic()
            if ended:
                poller.unregister(handle)
                del waiting[handle]
    return len(waiting)


def wait_readable(sockets, timeout):
    """True once each of `sockets` has something to read (or has ended)
    within `timeout` seconds."""
    poller = select.poll()
    waiting = set()
    for sock in sockets:
        poller.register(sock, select.POLLIN)
        waiting.add(sock.fileno())
    deadline = time.monotonic() + timeout
    while waiting and time.monotonic() < deadline:
        for handle, _ in poller.poll(1000):
            waiting.discard(handle)
            poller.unregister(handle)
    return not waiting


def raise_open_file_limit(needed):
    """Raises this process's open-file limit as far as the hard limit allows;
    skips the test when that is below `needed`."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        raise unittest.SkipTest("the open-file limit (%d) is below %d" % (hard, needed))
    if soft != resource.RLIM_INFINITY and soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return soft, hard


class ChunkedBodiesTest(unittest.TestCase):
    # Each takes the room alone: 56 MB of base64 is more than the 32 MiB room.
    BODIES = 16
    DATA_BYTES = 41 * MiB  # 56 MB of body
    PEAK_KIB = 200 * 1024  # 16 of them received at once took 960 MB

    def test_chunked_bodies_share_the_room_and_are_all_answered(self):
        body = digest_call(self.DATA_BYTES)
        results = [None] * self.BODIES

        def send(index):
            with socket.create_connection(("127.0.0.1", server.port),
                                          timeout=WAIT_SECONDS * 4) as sock:
                sock.sendall(head(["Transfer-Encoding: chunked"]))
                for at in range(0, len(body), 1 << 16):
                    piece = body[at:at + (1 << 16)]
                    sock.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
                sock.sendall(b"0\r\n\r\n")
                results[index] = read_reply(sock)

        with start_server() as server:
            threads = [threading.Thread(target=send, args=(i,)) for i in range(self.BODIES)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for index, result in enumerate(results):
                with self.subTest(body=index):
                    self.assertIsNotNone(result, "no reply")
                    status, reply = result
                    self.assertEqual(status, 200)
                    self.assertEqual(xmlrpc.client.loads(reply)[0][0]["StatusCode"],
                                     NOT_SUPPORTED)
            self.assertLess(server.memory_kib("VmHWM"), self.PEAK_KIB)


def send_what_fits(sock, data, sent):
    """Sends `data` from `sent` on until the socket's buffers are full;
    returns how far it got."""
    sock.setblocking(False)
    try:
        while sent < len(data):
            sent += sock.send(data[sent:])
    except BlockingIOError:
        pass
    finally:
        sock.setblocking(True)
    return sent


class LargeBodyRoomTest(unittest.TestCase):
    def test_the_room_is_held_until_the_reply_is_written_out(self):
        # A call of 20 MiB whose reply, as large, is not read yet: the next
        # large body does not fit beside it and stays unread.
        name = "n" * (20 * MiB)
        first_request = with_length(xmlrpc.client.dumps(
            ({"OESName": name},), "CloseOESPlugin").encode())
        second_request = with_length(digest_call(15 * MiB))
        with start_server() as server, \
                socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS) as first, \
                socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS) as second:
            first.sendall(first_request)
            self.assertTrue(wait_readable([first], WAIT_SECONDS))  # its call has run
            sent = send_what_fits(second, second_request, 0)
            time.sleep(0.5)
            # The socket's buffers are full, and the server takes nothing
            # from them (the kernel may still widen its window a little).
            taken_since = send_what_fits(second, second_request, sent) - sent
            self.assertLess(taken_since, 1 * MiB)
            sent += taken_since
            self.assertLess(sent, len(second_request))

            status, reply = read_reply(first)  # written out: the room is free
            self.assertEqual(status, 200)
            self.assertEqual(xmlrpc.client.loads(reply)[0][0]["StatusMsg"],
                             "No Find OESName: " + name)
            second.sendall(second_request[sent:])
            status, reply = read_reply(second)
            self.assertEqual(status, 200)
            self.assertEqual(xmlrpc.client.loads(reply)[0][0]["StatusCode"], NOT_SUPPORTED)


class UnreadRepliesTest(unittest.TestCase):
    """Replies of a test provider that answers GetSignMethod with a long
    text. A reply far beyond what the kernel's socket buffers take for a
    client that does not read (a few MiB on loopback): the rest stays in the
    server until it is sent."""

    CONNECTIONS = 500
    REPLY_BYTES = 4 * MiB
    PEAK_KIB = 300 * 1024  # 500 of them took 3.9 GB
    # What the server may hold once they are all closed.
    AFTER_KIB = 120 * 1024

    def setUp(self):
        self.server = start_server()
        folder = os.path.join(self.server.folder, "plugins", "sealV4", "long")
        library = os.path.join(folder, "liblong.so")
        write(os.path.join(folder, "plugin.ini"), "PluinLib1=liblong.so\n")
        install(V4_PROVIDER, library)
        write(library + ".json", json.dumps({
            "OESV4_GetProviderInfo": {"outputs": ["Long", "Long Company", "4.0", "x"]},
            "OESV4_GetSignMethod": {"outputs": ["m" * self.REPLY_BYTES]}}))
        self.server.call("GetOESPlugins")
        self.request = with_length(xmlrpc.client.dumps(
            ({"OESName": "Long", "Session": "1"},), "GetSignMethod").encode())

    def tearDown(self):
        self.server.stop()

    def sign_method(self):
        reply = self.server.call("GetSignMethod", {"OESName": "Long", "Session": "1"})
        return reply["SignMethod"]

    def test_replies_never_read_stay_inside_the_budget_and_are_closed(self):
        raise_open_file_limit(self.CONNECTIONS + 256)
        self.assertEqual(len(self.sign_method()), self.REPLY_BYTES)
        sockets = []
        try:
            for _ in range(self.CONNECTIONS):
                sock = socket.socket()
                # A client that reads nothing: its kernel takes a few KiB.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.connect(("127.0.0.1", self.server.port))
                sock.sendall(self.request)
                sockets.append(sock)
            # A client that reads gets its whole reply meanwhile.
            self.assertEqual(self.sign_method(), "m" * self.REPLY_BYTES)
            # Every reply has begun (the calls run one at a time, slowly in
            # the sanitizer build); within the time-out of the last one
            # every connection is closed: cut to make room, or timed out.
            self.assertTrue(wait_readable(sockets, WAIT_SECONDS * 4))
            time.sleep(TIMEOUT + MARGIN)
            self.assertLess(self.server.memory_kib("VmHWM"), self.PEAK_KIB)
            self.assertEqual(still_open(sockets), 0)
        finally:
            for sock in sockets:
                sock.close()
        self.assertLess(self.server.memory_kib("VmRSS"), self.AFTER_KIB)
        self.assertEqual(len(self.sign_method()), self.REPLY_BYTES)

    def test_a_reply_of_most_of_the_budget_goes_out_whole(self):
        # A provider name of 60 MiB comes back in the failure's text.
        name = "n" * (60 * MiB)
        reply = self.server.call("CloseOESPlugin", {"OESName": name})
        self.assertEqual(reply, {"StatusCode": -1, "StatusMsg": "No Find OESName: " + name})


class TrickledBodyTest(unittest.TestCase):
    def test_a_trickled_large_body_delays_a_large_call_by_the_time_out_at_most(self):
        with start_server() as server:
            trickler = socket.create_connection(("127.0.0.1", server.port),
                                                timeout=WAIT_SECONDS)
            stop = threading.Event()

            def trickle():
                # Declares the largest body, which takes the whole room.
                trickler.sendall(head(["Content-Length: %d" % (64 * MiB)]))
                while not stop.wait(5):
                    try:
                        trickler.sendall(b"<")
                    except OSError:
                        return
            thread = threading.Thread(target=trickle)
            thread.start()
            try:
                time.sleep(2)  # the trickler holds the room now
                start = time.monotonic()
                with socket.create_connection(("127.0.0.1", server.port),
                                              timeout=TIMEOUT + MARGIN * 3) as sock:
                    sock.sendall(with_length(digest_call(3 * MiB // 2)))  # a 2 MiB body
                    status, reply = read_reply(sock)
                elapsed = time.monotonic() - start
                self.assertEqual(status, 200)
                self.assertEqual(xmlrpc.client.loads(reply)[0][0]["StatusCode"], NOT_SUPPORTED)
                self.assertLess(elapsed, TIMEOUT + MARGIN)
                # The trickler was cut.
                trickler.settimeout(MARGIN)
                self.assertEqual(trickler.recv(4096), b"")
            finally:
                stop.set()
                thread.join()
                trickler.close()


# A client run as another user, which prints the seconds its call took. The
# system's interpreter: the tests' own may live where that user cannot go.
SYSTEM_PYTHON = "/usr/bin/python3"
CLIENT = """
import sys, time, xmlrpc.client
start = time.monotonic()
reply = xmlrpc.client.ServerProxy(sys.argv[1]).GetSealList({"OESName": "Nobody"})
assert reply[0]["StatusCode"] == %d, reply
print(time.monotonic() - start)
""" % NOT_SUPPORTED
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


class ConnectionSlotsTest(unittest.TestCase):
    """One process opens more connections than the server has slots (2,048)
    and stalls in a body on each; a new client is served at once all the
    same, and the one peer keeps half of the slots at most."""

    TRICKLERS = 2100
    PEER_SHARE = 1024

    def setUp(self):
        self.limits = raise_open_file_limit(self.TRICKLERS + 256)
        self.server = start_server()

    def tearDown(self):
        self.server.stop()
        resource.setrlimit(resource.RLIMIT_NOFILE, self.limits)

    def assert_served_promptly_while_trickled(self, call):
        """Opens the tricklers, then `call`() must take less than PROMPTLY
        seconds; it returns the seconds it took."""
        tricklers = []
        try:
            for _ in range(self.TRICKLERS):
                sock = socket.create_connection(("127.0.0.1", self.server.port),
                                                timeout=WAIT_SECONDS)
                sock.sendall(head(["Content-Length: 1000"]) + b"<?xml")
                tricklers.append(sock)
            self.assertLess(call(), PROMPTLY)
            cut = len(tricklers) - still_open(tricklers)
            self.assertGreaterEqual(cut, self.TRICKLERS - self.PEER_SHARE)
        finally:
            for sock in tricklers:
                sock.close()

    def test_a_client_of_the_same_user_is_served(self):
        def call():
            start = time.monotonic()
            self.assertEqual(self.server.call("GetSealList", {"OESName": "Nobody"}),
                             [FAILED, []])
            return time.monotonic() - start
        self.assert_served_promptly_while_trickled(call)

    def test_a_client_of_another_user_is_served(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not os.path.exists(SYSTEM_PYTHON):
            self.skipTest("needs root, setpriv and %s to call as another user" % SYSTEM_PYTHON)

        def call():
            done = subprocess.run(AS_NOBODY + [SYSTEM_PYTHON, "-c", CLIENT, self.server.url()],
                                  capture_output=True, text=True, timeout=WAIT_SECONDS)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            return float(done.stdout)
        self.assert_served_promptly_while_trickled(call)


if __name__ == "__main__":
    unittest.main()
