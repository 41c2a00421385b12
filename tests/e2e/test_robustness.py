"""Requests the server must survive: unknown methods, broken or oversized
XML, foreign Host headers, wrong paths, and members that are missing or of
another kind. Each gets an error or a defined answer, and the server goes on
serving."""

import http.client
import socket
import unittest
import xmlrpc.client

from method_table import FAILED, METHODS, NOT_SUPPORTED, shape
from server_process import WAIT_SECONDS, start_serving

EXPECTED = {method: reply for method, _, reply, _ in METHODS}
LIMIT = 64 << 20


def nested_call(depth):
    """A well-formed GetSealList call whose one param is `depth` arrays deep."""
    return (b"<?xml version='1.0'?><methodCall><methodName>GetSealList</methodName>"
            b"<params><param>" + b"<value><array><data>" * depth +
            b"</data></array></value>" * depth + b"</param></params></methodCall>")


def raw_post(port, body, path="/RPC2", host=None, method="POST"):
    """(HTTP status, body) of one request sent exactly as given."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_SECONDS)
    try:
        connection.putrequest(method, path, skip_host=host is not None)
        if host is not None:
            connection.putheader("Host", host)
        connection.putheader("Content-Type", "text/xml")
        connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class RobustnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_serving()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def tearDown(self):
        self.assert_still_serving()

    def assert_still_serving(self):
        self.assertIsNone(self.server.process.poll(), "the server has ended")
        reply = self.server.call("GetSealList", {"OESName": "Nobody"})
        self.assertEqual(reply, [FAILED, []])

    def post(self, body, path="/RPC2", host=None, method="POST"):
        return raw_post(self.server.port, body, path, host, method)

    def assert_refused(self, status, body):
        """An HTTP error, or an XML-RPC fault in a 200 reply."""
        if status == 200:
            self.assertIn(b"<fault>", body)
        else:
            self.assertGreaterEqual(status, 400)

    def test_unknown_method_names_get_a_fault(self):
        names = ["NoSuchMethod", "getseallist", "GETSEALLIST", "GetSealList ", "Digest_Init",
                 "Digest_Update", "Digest_Final", "Q4RMemGetSealList", "ShutdownServer"]
        for name in names:
            with self.subTest(name=name):
                with self.assertRaises(xmlrpc.client.Fault):
                    self.server.call(name, {"OESName": "Nobody"})

    def test_malformed_xml_is_refused(self):
        call = xmlrpc.client.dumps(({"OESName": "Nobody"},), "GetSealList").encode()
        cases = [
            ("empty", b""),
            ("not_xml", b"hello"),
            ("truncated", call[: len(call) // 2]),
            ("unclosed_tag", b"<methodCall><methodName>GetSealList</method"),
            ("no_method_name", b"<?xml version='1.0'?><methodCall><params/></methodCall>"),
            ("bad_integer", call.replace(b"<string>Nobody</string>", b"<i4>abc</i4>")),
            ("bad_base64", call.replace(b"<string>Nobody</string>", b"<base64>*&^</base64>")),
            ("binary_garbage", bytes(range(256)) * 16),
            ("nesting_over_the_limit", nested_call(100)),
        ]
        for name, body in cases:
            with self.subTest(name):
                self.assert_refused(*self.post(body))

    def test_foreign_host_wrong_path_and_get_are_refused(self):
        call = xmlrpc.client.dumps(({"OESName": "Nobody"},), "GetSealList").encode()
        cases = [
            ("foreign_host", "/RPC2", "evil.example", "POST", 403),
            ("foreign_host_with_port", "/RPC2", "evil.example:%d" % self.server.port, "POST",
             403),
            ("loopback_name_as_prefix", "/RPC2", "localhost.evil.example", "POST", 403),
            ("wrong_path", "/other", None, "POST", 404),
            ("get", "/RPC2", None, "GET", 405),
        ]
        for name, path, host, method, status in cases:
            with self.subTest(name):
                got, _ = self.post(call, path=path, host=host, method=method)
                self.assertEqual(got, status)
        # The loopback names are welcome.
        for host in ("127.0.0.1", "localhost:%d" % self.server.port):
            with self.subTest(host=host):
                got, body = self.post(call, host=host)
                self.assertEqual(got, 200)
                self.assertEqual(shape(xmlrpc.client.loads(body)[0][0]),
                                 shape([FAILED, []]))

    def test_request_over_the_size_limit_is_refused(self):
        # The declared length alone decides: the server answers before it
        # would read the body, and closes the connection.
        with socket.create_connection(("127.0.0.1", self.server.port),
                                      timeout=WAIT_SECONDS) as s:
            s.sendall(b"POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                      b"Content-Length: %d\r\n\r\n" % (LIMIT + 1))
            response = b""
            while True:
                data = s.recv(4096)
                if not data:
                    break
                response += data
        status = int(response.split(b" ", 2)[1])
        self.assertGreaterEqual(status, 400)
        self.assertIn(b"too large", response)

    def test_large_request_below_the_limit_is_served(self):
        data = bytes(range(256)) * (16 << 10)  # 4 MiB, far above the library's default limit
        reply = self.server.call("Sign", {"OESName": "Nobody", "DigestData":
                                          xmlrpc.client.Binary(data)})
        self.assertEqual(shape(reply), shape(EXPECTED["Sign"]))

    def test_missing_members_and_members_of_another_kind_read_as_empty(self):
        binary = xmlrpc.client.Binary(b"x")
        cases = [
            ("GetSealList", ()),
            ("GetSealList", ({},)),
            ("GetSealList", ("Nobody",)),
            ("GetSealList", ({"OESName": 5, "Session": 5},)),
            ("GetSealList", ({"OESName": binary, "Session": binary},)),
            ("GetSealList", ({"OESName": {"inner": "x"}, "Session": ["1"]},)),
            ("GetSealList", ({"OESName": 1.5, "Session": xmlrpc.client.DateTime()},)),
            ("GetSealImage", ({"OESName": "Nobody"},)),
            ("GetSealImage", ({"OESName": "Nobody", "RegFlag": "1", "SealID": "s"},)),
            ("GetSignImage", ({"OESName": "Nobody", "RegFlag": True},)),
            ("Sign", ({"OESName": "Nobody", "SealID": "text", "DigestData": 7},)),
            ("GetCert", ({"OESName": "Nobody"},)),
            ("VerifyCertChains", ({"OESName": "Nobody"},)),
            ("VerifyCertCRL", ({"OESName": "Nobody", "SignCert": "c", "SignTime": binary},)),
            ("Verify", ({"OESName": "Nobody", "VerifyOnline": "1"},)),
            ("Degist_Init", ({"OESName": "Nobody", "Session": 1, "DigestMethod": "SM3"},)),
            ("Degist_Update", ({"OESName": "Nobody", "DigestHandle": 1},)),
            ("HasFunc", ({"OESName": "Default"},)),
            ("HasFunc", (5, {"OESName": "Default"})),
            ("GetErrorMessage", ({"OESName": "Nobody"},)),
            ("GetErrorMessage", ({"OESName": "Nobody", "StatusCode": "2"},)),
            ("OpenSession", ({"OESName": ["Nobody"]},)),
            ("StartOESPlugin", ()),
            ("Login", ({"OESName": "Nobody", "PassWord": 1234, "usr.UserName": binary},)),
        ]
        for method, params in cases:
            with self.subTest(method=method, params=repr(params)):
                reply = self.server.call(method, *params)
                self.assertEqual(shape(reply), shape(EXPECTED[method]))

    def test_names_that_are_no_provider_answer_not_found_or_not_supported(self):
        self.assertEqual(self.server.call("CloseOESPlugin", {}),
                         {"StatusCode": -1, "StatusMsg": "No Find OESName: "})
        self.assertEqual(self.server.call("CloseOESPlugin", {"OESName": "default"}),
                         {"StatusCode": -1, "StatusMsg": "No Find OESName: default"})
        reply = self.server.call("GetSealList", {"OESName": "Default"})
        self.assertEqual(reply[0]["StatusCode"], NOT_SUPPORTED)


class DeepNestingTest(unittest.TestCase):
    """Deeply nested values are refused long before they can exhaust a
    thread's stack anywhere in parsing or freeing the request."""

    # The XML-RPC library checks its nesting limit only after it has built the
    # whole element tree, and builds and frees that tree recursively: deep
    # enough nesting exhausts any thread's stack, so the RPC layer bounds the
    # element depth before the library parses a request.
    def test_deep_nesting_is_refused_and_the_server_keeps_serving(self):
        with start_serving() as server:
            for depth in (1000, 5000, 100000):
                with self.subTest(depth=depth):
                    try:
                        status, body = raw_post(server.port, nested_call(depth))
                    except OSError:
                        status, body = None, b""
                    self.assertIsNone(server.process.poll(), "the server has ended")
                    if status == 200:
                        self.assertIn(b"<fault>", body)
                    else:
                        self.assertGreaterEqual(status, 400)
            self.assertEqual(server.call("GetSealList", {"OESName": "Nobody"}), [FAILED, []])


if __name__ == "__main__":
    unittest.main()
