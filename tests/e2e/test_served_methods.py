"""Only the 39 methods are served, over real sockets: the XML-RPC library's
own system methods (system.multicall, system.shutdown, ...) answer the
unknown-method fault as any unknown name does, so a batch of Logins in one
multicall reaches no handler; and that fault quotes only the start of a
name, so a huge name does not come back larger than it went."""

import http.client
import unittest
import xmlrpc.client

from server_process import WAIT_SECONDS, start_serving

NO_SUCH_METHOD = -506
LOGIN_TRACE = "OES_XmlRpcEngine::Login"
# The line of a call only the tests' stdout synchronisation makes.
SYNC_TRACE = "OES_XmlRpcEngine::GetOESInfo"
QUOTED_NAME_BYTES = 64


def post(port, body):
    """(HTTP status, body) of one POST to /RPC2."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_SECONDS)
    try:
        connection.request("POST", "/RPC2", body, {"Content-Type": "text/xml"})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def fault_of(body):
    """(faultCode, faultString) of a fault reply; fails on any other reply."""
    try:
        xmlrpc.client.loads(body)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode, fault.faultString
    raise AssertionError("not a fault: %r" % body[:200])


class ServedMethodsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_serving()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def call_body(self, method, *params):
        status, body = post(self.server.port, xmlrpc.client.dumps(params, method).encode())
        self.assertEqual(status, 200)
        return body

    def login_traces(self):
        """The Login lines on standard output once every earlier call's
        lines are out (the server writes them before each reply)."""
        synced = self.server.stdout.text().count(SYNC_TRACE)
        self.server.call("GetOESInfo")
        self.assertTrue(self.server.stdout.wait_for(SYNC_TRACE, count=synced + 1))
        return self.server.stdout.text().count(LOGIN_TRACE)

    def test_the_librarys_system_methods_are_unknown_methods(self):
        cases = [
            ("system.multicall", ([{"methodName": "GetOESInfo", "params": []}],)),
            ("system.shutdown", ("bye",)),
            ("system.listMethods", ()),
            ("system.methodExist", ("GetOESInfo",)),
            ("system.methodHelp", ("GetOESInfo",)),
            ("system.methodSignature", ("GetOESInfo",)),
            ("system.capabilities", ()),
            ("system.getCapabilities", ()),
        ]
        for name, params in cases:
            with self.subTest(name=name):
                self.assertEqual(fault_of(self.call_body(name, *params)),
                                 (NO_SUCH_METHOD, "Unknown method: " + name))
        # system.shutdown did not end the server.
        self.assertIsNone(self.server.process.poll())
        self.assertEqual(self.server.call("GetOESInfo"), [[]])

    def test_a_multicall_of_logins_reaches_no_handler(self):
        before = self.login_traces()
        logins = [{"methodName": "Login",
                   "params": [{"OESName": "Default", "Session": "2", "PassWord": "%06d" % pin}]}
                  for pin in range(200)]
        code, _ = fault_of(self.call_body("system.multicall", logins))
        self.assertEqual(code, NO_SUCH_METHOD)
        self.assertEqual(self.login_traces(), before)
        # One Login of its own does reach its handler: the count would show it.
        self.server.call("Login", {"OESName": "Default", "Session": "2", "PassWord": "0"})
        self.assertEqual(self.login_traces(), before + 1)

    def test_an_unknown_methods_fault_quotes_only_the_start_of_its_name(self):
        cases = [
            ("short", "NoSuchMethod", "Unknown method: NoSuchMethod"),
            ("a mebibyte of '>'", ">" * (1 << 20),
             "Unknown method: " + ">" * QUOTED_NAME_BYTES + "..."),
        ]
        for label, name, text in cases:
            with self.subTest(label):
                body = ("<?xml version='1.0'?><methodCall><methodName>%s</methodName>"
                        "<params></params></methodCall>" % name).encode()
                status, reply = post(self.server.port, body)
                self.assertEqual(status, 200)
                self.assertEqual(fault_of(reply), (NO_SUCH_METHOD, text))
                # "&gt;" for each '>': four times the quote, and no more.
                self.assertLess(len(reply), 1024)


if __name__ == "__main__":
    unittest.main()
