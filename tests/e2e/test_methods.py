"""Every RPC method through the real server with no provider installed: each
one is answered by the "Default" adapter with the members, kinds and order
its table gives, and writes its progress lines to standard output."""

import json
import unittest
import xmlrpc.client

from method_table import METHODS, NOT_SUPPORTED, shape
from server_process import start_serving


class DefaultAdapterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Scanning off: the plugin folder scan writes lines of its own to
        # standard output, which the discovery tests check.
        cls.server = start_serving(["-ScanOES=Disable"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def call(self, method, *params):
        return self.server.call(method, *params)

    def settled_stdout(self):
        """Standard output up to and including the line of a marker call made
        now, so that nothing written before the call is still on its way."""
        marker = "OES_XmlRpcEngine::GetCert\n"
        count = self.server.stdout.text().count(marker)
        self.call("GetCert", {"OESName": "Marker", "CertID": "m"})
        self.assertTrue(self.server.stdout.wait_for(marker, count=count + 1))
        return self.server.stdout.text()

    def test_every_method_replies_as_its_table_says(self):
        for method, params, expected, _ in METHODS:
            with self.subTest(method=method):
                self.assertEqual(shape(self.call(method, *params)), shape(expected))

    def test_progress_lines_come_in_call_order_and_only_where_the_table_has_them(self):
        start = len(self.settled_stdout())
        for method, params, _, _ in METHODS:
            self.call(method, *params)
        written = self.settled_stdout()[start:].split("\n")
        # What remains after the marker's own line and the final line break.
        self.assertEqual(written[-2:], ["OES_XmlRpcEngine::GetCert", ""])
        expected = [line for _, _, _, method_lines in METHODS for line in method_lines]
        self.assertEqual(written[:-2], expected)

    def test_plugin_list_and_info_are_json(self):
        [plugins] = self.call("GetOESPlugins")
        self.assertEqual(json.loads(plugins.data), {"0": "Default"})
        [info] = self.call("GetOESInfo")
        self.assertEqual(info, [])

    def test_shutdown_server_replies_an_empty_struct_and_serving_goes_on(self):
        self.assertEqual(self.call("ShutDownServer"), {})
        self.assertEqual(self.call("ShutDownServer", {"OESName": "x"}), {})
        self.assertIsNone(self.server.process.poll())
        self.assertEqual(self.call("GetSealList", {"OESName": "Nobody"})[0]["StatusCode"],
                         NOT_SUPPORTED)

    def test_close_session_without_provider_session_is_ignored_and_logged(self):
        for session in ({"Session": "1"}, {"Session": "0"}, {"Session": "abc"}, {}):
            with self.subTest(session=session):
                before = self.server.log_messages().count("Ignore CloseSession")
                reply = self.call("CloseSession", dict({"OESName": "Nobody"}, **session))
                self.assertEqual(reply, {"StatusCode": 0, "StatusMsg": ""})
                self.assertEqual(self.server.log_messages().count("Ignore CloseSession"),
                                 before + 1)

    def test_has_func_is_false_for_any_function(self):
        for function in ("OESV4_Sign", "OES_GetSealList", ""):
            with self.subTest(function=function):
                self.assertEqual(self.call("HasFunc", function, {"OESName": "Default"}), [False])

    def test_password_is_never_written(self):
        self.call("Login", {"OESName": "Nobody", "usr.UserName": "alice",
                            "PassWord": "pw-7d1c0b"})
        self.assertTrue(self.server.stdout.wait_for("OES_XmlRpcEngine::Login"))
        self.assertNotIn("pw-7d1c0b", self.server.stdout.text())
        self.assertNotIn("pw-7d1c0b", "\n".join(self.server.log_messages()))


if __name__ == "__main__":
    unittest.main()
