"""The HTTP transport under attack, over real sockets: cross-site requests
(a web page's simple POST, forms, foreign origins), bodies that would slip
past the XML checks (UTF-16) or take minutes to decode (huge structs), and
connections that idle, stall or pipeline. Every refusal leaves the server
serving, and a refused call leaves no trace (no handler line on stdout)."""

import socket
import time
import unittest
import xmlrpc.client

from method_table import FAILED
from server_process import WAIT_SECONDS, start_serving

ALLOWED_ORIGIN = "http://localhost:3000"
# Generous for the sanitizer build on a busy machine, and far below the minute
# that idle connections used to make a new client wait.
PROMPTLY = 5.0
CALL = xmlrpc.client.dumps(({"OESName": "Nobody"},), "GetSealList").encode()
TRACE = "OES_XmlRpcEngine::GetSealList"
# The line of a call only the tests' stdout synchronisation makes.
SYNC_TRACE = "OES_XmlRpcEngine::GetOESInfo"


def request_bytes(body, headers, method="POST", host="127.0.0.1"):
    lines = ["%s /RPC2 HTTP/1.1" % method, "Host: " + host] + list(headers)
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + (body or b"")


class RawConnection:
    """One socket that reads whole HTTP responses (Content-Length framed)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed by the server")
        self.buffer += data

    def read(self):
        """(status, {lowercase header: value}, body)."""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return int(lines[0].split(" ")[1]), headers, body


def exchange(port, data):
    connection = RawConnection(port)
    try:
        connection.send(data)
        return connection.read()
    finally:
        connection.close()


def utf16_nesting_body(depth=5000):
    """An ASCII declaration switching the parser to UTF-16, then elements
    whose names hold U+0122 (low byte 0x22, a quote to a byte scanner)."""
    return (b"<?xml version='1.0' encoding='UTF-16'?>" +
            ("<\u0122>" * depth).encode("utf-16-le"))


def struct_call(members):
    parts = [b"<?xml version='1.0'?><methodCall><methodName>GetSealList</methodName>"
             b"<params><param><value><struct>"]
    parts += [b"<member><name>k%d</name><value>v</value></member>" % i for i in range(members)]
    parts.append(b"</struct></value></param></params></methodCall>")
    return b"".join(parts)


class TransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_serving(conf="AllowedOrigins=%s;https://app.example\n" % ALLOWED_ORIGIN)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def tearDown(self):
        self.assertIsNone(self.server.process.poll(), "the server has ended")
        self.assertEqual(self.server.call("GetSealList", {"OESName": "Nobody"}), [FAILED, []])

    def traces(self):
        return self.server.stdout.text().count(TRACE)

    def settled_traces(self):
        """The count of TRACE once every line the server has written so far
        has been collected: standard output is read by another thread, so a
        line of an earlier call may still be on its way. A call of another
        method is made and its line waited for; the pipe keeps the order."""
        synced = self.server.stdout.text().count(SYNC_TRACE)
        self.server.call("GetOESInfo", {"OESName": "Nobody"})
        self.assertTrue(self.server.stdout.wait_for(SYNC_TRACE, count=synced + 1))
        return self.traces()

    def test_cross_site_requests_are_refused_and_run_nothing(self):
        cases = [
            ("simple_text_plain", ["Content-Type: text/plain"]),
            ("text_plain_from_a_page", ["Content-Type: text/plain",
                                        "Origin: http://evil.example"]),
            ("form", ["Content-Type: application/x-www-form-urlencoded"]),
            ("multipart", ["Content-Type: multipart/form-data; boundary=x"]),
            ("no_content_type", []),
            ("xml_from_a_foreign_origin", ["Content-Type: text/xml",
                                           "Origin: http://evil.example"]),
        ]
        before = self.settled_traces()
        for name, headers in cases:
            with self.subTest(name):
                status, reply_headers, _ = exchange(self.server.port, request_bytes(
                    CALL, headers, host="127.0.0.1:%d" % self.server.port))
                self.assertEqual(status, 403)
                self.assertNotIn("access-control-allow-origin", reply_headers)
        self.assertEqual(self.settled_traces(), before, "a refused call ran")
        self.server.call("GetSealList", {"OESName": "Nobody"})
        self.assertTrue(self.server.stdout.wait_for(TRACE, count=before + 1))

    def test_an_allowed_origin_gets_its_preflight_and_its_calls(self):
        status, headers, _ = exchange(self.server.port, request_bytes(
            None, ["Origin: " + ALLOWED_ORIGIN, "Access-Control-Request-Method: POST",
                   "Access-Control-Request-Headers: content-type"], method="OPTIONS"))
        self.assertEqual(status, 204)
        self.assertEqual(headers.get("access-control-allow-origin"), ALLOWED_ORIGIN)
        self.assertEqual(headers.get("access-control-allow-methods"), "POST")
        self.assertEqual(headers.get("access-control-allow-headers"), "Content-Type")
        self.assertEqual(headers.get("vary"), "Origin")

        status, _, _ = exchange(self.server.port, request_bytes(
            None, ["Origin: http://evil.example", "Access-Control-Request-Method: POST"],
            method="OPTIONS"))
        self.assertEqual(status, 403)

        status, headers, body = exchange(self.server.port, request_bytes(
            CALL, ["Content-Type: text/xml", "Origin: " + ALLOWED_ORIGIN]))
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("access-control-allow-origin"), ALLOWED_ORIGIN)
        self.assertEqual(xmlrpc.client.loads(body)[0][0], [FAILED, []])

    def test_utf16_body_cannot_slip_past_the_nesting_check(self):
        status, _, body = exchange(self.server.port, request_bytes(
            utf16_nesting_body(), ["Content-Type: text/xml"]))
        self.assertEqual(status, 200)
        with self.assertRaises(xmlrpc.client.Fault) as refused:
            xmlrpc.client.loads(body)
        self.assertEqual(refused.exception.faultCode, -503)

    def test_a_huge_struct_is_refused_at_once(self):
        body = struct_call(200000)
        start = time.monotonic()
        status, _, reply = exchange(self.server.port, request_bytes(
            body, ["Content-Type: text/xml"]))
        elapsed = time.monotonic() - start
        self.assertEqual(status, 200)
        with self.assertRaises(xmlrpc.client.Fault) as refused:
            xmlrpc.client.loads(reply)
        self.assertEqual(refused.exception.faultCode, -509)
        # Decoding it used to take about 20 s.
        self.assertLess(elapsed, PROMPTLY)

    def test_idle_and_stalled_connections_do_not_delay_a_new_client(self):
        idle = [socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_SECONDS)
                for _ in range(600)]
        stalled = []
        try:
            for part in (b"POST /RPC2 HTTP/1.1\r\nHost: 127", request_bytes(
                    CALL, ["Content-Type: text/xml"])[:-20]):
                for _ in range(20):
                    s = socket.create_connection(("127.0.0.1", self.server.port),
                                                 timeout=WAIT_SECONDS)
                    s.sendall(part)
                    stalled.append(s)
            for attempt in range(3):
                with self.subTest(attempt=attempt):
                    start = time.monotonic()
                    reply = self.server.call("GetSealList", {"OESName": "Nobody"})
                    self.assertLess(time.monotonic() - start, PROMPTLY)
                    self.assertEqual(reply, [FAILED, []])
        finally:
            for s in idle + stalled:
                s.close()

    def test_pipelined_requests_are_answered_in_order(self):
        names = ["First", "Second", "NoSuchMethod", "Third"]
        data = b"".join(request_bytes(
            xmlrpc.client.dumps(({"OESName": name},), "GetSealList" if name != "NoSuchMethod"
                                else name).encode(), ["Content-Type: text/xml"])
            for name in names)
        connection = RawConnection(self.server.port)
        try:
            connection.send(data)
            replies = [connection.read() for _ in names]
        finally:
            connection.close()
        for name, (status, _, body) in zip(names, replies):
            with self.subTest(name):
                self.assertEqual(status, 200)
                if name == "NoSuchMethod":
                    self.assertIn(b"<fault>", body)
                else:
                    reply = xmlrpc.client.loads(body)[0][0]
                    self.assertEqual(reply[0]["StatusCode"], FAILED["StatusCode"])

    def test_a_large_body_waits_its_turn_while_small_calls_go_on(self):
        # Two bodies of 20 MiB do not fit the server's room for large bodies
        # together: the second is not read until the first call has run.
        def digest_request(name):
            body = xmlrpc.client.dumps(({"OESName": name, "DigestData": xmlrpc.client.Binary(
                b"\x5a" * (15 << 20))},), "Digest").encode()
            return request_bytes(body, ["Content-Type: text/xml"])
        first_request, second_request = digest_request("First"), digest_request("Second")
        first = RawConnection(self.server.port)
        second = RawConnection(self.server.port)
        try:
            first.send(first_request[:-1000])  # admitted, and still arriving
            time.sleep(0.5)
            second.sock.setblocking(False)

            def send_what_fits(sent):
                try:
                    while sent < len(second_request):
                        sent += second.sock.send(second_request[sent:])
                except BlockingIOError:
                    pass
                return sent
            sent = send_what_fits(0)
            time.sleep(0.5)
            # The socket's buffers are full, and the server takes nothing from
            # them (the kernel may still widen its window a little).
            taken_since = send_what_fits(sent) - sent
            self.assertLess(taken_since, 1 << 20)
            sent += taken_since
            self.assertLess(sent, len(second_request))
            second.sock.setblocking(True)
            start = time.monotonic()
            self.assertEqual(self.server.call("GetSealList", {"OESName": "Nobody"}), [FAILED, []])
            self.assertLess(time.monotonic() - start, PROMPTLY)

            first.send(first_request[-1000:])
            second.send(second_request[sent:])
            for connection in (first, second):
                status, _, body = connection.read()
                self.assertEqual(status, 200)
                self.assertEqual(xmlrpc.client.loads(body)[0][0]["StatusCode"],
                                 FAILED["StatusCode"])
        finally:
            first.close()
            second.close()


if __name__ == "__main__":
    unittest.main()
