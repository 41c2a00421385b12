"""The command-line client tools/oes-call against the real server: what it
sends (positional params, one struct of typed members, files as streams),
how it prints the reply, what --save writes, and its exit status. Requests
that must show their bytes arriving go to the scriptable OESV4 test provider
(tests/fixtures/oesv4_provider), whose record shows what it received."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from method_table import METHODS, NOT_SUPPORTED
from server_process import BINARY, free_port, start_serving

TOOL = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "tools", "oes-call"))
V4_PROVIDER = os.path.join(os.environ.get("TVR_FIXTURE_DIR", ""), "oesv4_provider",
                           "liboesv4_provider.so")
PLUGIN_LIST = b'{\n\t"0" : "Default"\n}'
# A file that is not text: zero bytes, a byte no UTF-8 text holds, a line break.
FILE_BYTES = b"\x00\x01\xffdata\n"


def start_server(environment=None):
    """The real server with scanning off (the scan writes lines of its own)."""
    return start_serving(["-ScanOES=Disable"], environment=environment)


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tvr_oes_call_")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def file(self, name, data):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_tool(self, *args, url=None):
        """(exit status, standard output, standard error) of one run."""
        url_args = ["--url", url if url is not None else self.server.url()]
        done = subprocess.run([TOOL] + url_args + list(args), capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout, done.stderr

    def reply_of(self, *args, status=0):
        """The printed reply of a run that must end with `status`."""
        code, out, err = self.run_tool(*args)
        self.assertEqual(code, status, out + err)
        return json.loads(out)


class DefaultAdapterTest(ToolTestCase):
    """Requests that reach the "Default" adapter, which supports nothing."""

    @classmethod
    def setUpClass(cls):
        cls.server = start_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_plugin_list_is_printed_as_json_with_its_stream_readable(self):
        [plugins] = self.reply_of("GetOESPlugins")
        self.assertEqual(base64.b64decode(plugins["base64"]), PLUGIN_LIST)
        self.assertEqual(json.loads(plugins["text"]), {"0": "Default"})

    def test_address_from_the_environment_when_no_url_is_given(self):
        environment = dict(os.environ, OES_CALL_URL=self.server.url())
        done = subprocess.run([TOOL, "GetOESPlugins"], capture_output=True, text=True,
                              timeout=60, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(json.loads(done.stdout)[0]["text"]), {"0": "Default"})
        # --url wins over the environment.
        environment["OES_CALL_URL"] = "http://127.0.0.1:%d" % free_port()
        done = subprocess.run([TOOL, "--url", self.server.url(), "GetOESPlugins"],
                              capture_output=True, text=True, timeout=60, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_address_from_the_conf_file_of_the_current_folder(self):
        port = self.server.url().rsplit(":", 1)[1].split("/")[0]
        environment = {key: value for key, value in os.environ.items() if key != "OES_CALL_URL"}
        cases = [
            # As the server reads it: white space ignored, the first usable Port line.
            ("the server's port", "# Port=1\n Port = %s\nPort=2\n" % port, 0, None),
            ("not a port", "Port=abc\n", 2, "Port=abc, which is not a port number"),
        ]
        for name, conf, status, message in cases:
            with self.subTest(name):
                self.file("TvRUVUrazar.conf", conf.encode())
                done = subprocess.run([TOOL, "GetOESPlugins"], capture_output=True, text=True,
                                      timeout=60, env=environment, cwd=self.scratch)
                self.assertEqual(done.returncode, status, done.stderr)
                if message is None:
                    self.assertEqual(json.loads(json.loads(done.stdout)[0]["text"]),
                                     {"0": "Default"})
                else:
                    self.assertIn(message, done.stderr)

    def test_version_is_the_servers(self):
        server = subprocess.run([BINARY, "--version"],
                                capture_output=True, text=True, timeout=60, check=True)
        tool = subprocess.run([TOOL, "--version"], capture_output=True, text=True, timeout=60,
                              check=True)
        self.assertEqual(tool.stdout.split(), ["oes-call", server.stdout.split()[1]])

    def test_replies_and_exit_status_follow_the_status_code(self):
        failed = {"StatusCode": NOT_SUPPORTED, "StatusMsg": ""}
        cert = self.file("cert.der", b"\x30\x82cert")
        cases = [
            (["OpenSession", "OESName=Default"], 0,
             {"StatusCode": 0, "StatusMsg": "", "Session": "1"}),
            (["GetSealList", "OESName=Default", "Session=1"], 1, [failed, []]),
            (["CloseOESPlugin", "OESName=Nobody"], 1,
             {"StatusCode": -1, "StatusMsg": "No Find OESName: Nobody"}),
            (["ShutDownServer"], 0, {}),
            # The positional param goes first, the struct after it.
            (["HasFunc", "OESV4_Sign", "OESName=Default"], 0, [False]),
            # A reply without StatusCode is an answered call.
            (["GetErrorMessage", "OESName=Default", "StatusCode:=5"], 0, {"StatusMsg": ""}),
            (["VerifyCertChains", "OESName=Default", "SignCert=@" + cert, "VerifyOnline:=false",
              "SignTime=20240101"], 1, dict(failed, AuthCert={"base64": ""})),
        ]
        for args, status, reply in cases:
            with self.subTest(args=args):
                self.assertEqual(self.reply_of(*args, status=status), reply)

    def test_digest_of_a_file_goes_through(self):
        data = self.file("data.bin", FILE_BYTES)
        method = self.file("method.txt", b"SM3")
        reply = self.reply_of("Digest", "OESName=Default", "Session=1", "DigestMethod=@" + method,
                              "DigestData=@" + data, status=1)
        self.assertEqual(reply, {"StatusCode": NOT_SUPPORTED, "StatusMsg": "",
                                 "DigestValue": {"base64": ""}})

    def test_members_the_server_would_not_read_as_given_are_noted_and_sent_anyway(self):
        code, out, err = self.run_tool("Verify", "OESName=Default", "VerifyOnline:=true",
                                       "DigestData=digest", "Digets=@" + TOOL)
        self.assertEqual(code, 1)
        self.assertEqual(json.loads(out)["StatusCode"], NOT_SUPPORTED)
        self.assertEqual(err.splitlines(), [
            "oes-call: note: Verify reads VerifyOnline as an integer (Key:=N)",
            "oes-call: note: Verify reads DigestData as a stream (Key=@file)",
            "oes-call: note: Verify does not read a member Digets",
        ])

    def test_save_writes_list_elements_by_index_and_members_by_name(self):
        saved = os.path.join(self.scratch, "saved")
        [plugins] = self.reply_of("--save", saved, "GetOESPlugins")
        self.assertEqual(plugins, {"file": os.path.join(saved, "0")})
        with open(plugins["file"], "rb") as f:
            self.assertEqual(f.read(), PLUGIN_LIST)

    def test_save_writes_nothing_for_a_failed_call(self):
        saved = os.path.join(self.scratch, "saved")
        # A failed answer is shown, not saved: no file could pass for its output.
        reply = self.reply_of("--save", saved, "GetSeal", "OESName=Default", "SealID=s",
                              status=1)
        self.assertEqual(reply["SealData"], {"base64": ""})
        self.assertFalse(os.path.exists(saved))
        # Nor is anything written when the call itself fails.
        code, _, _ = self.run_tool("--save", saved, "GetOESPlugins",
                                   url="http://127.0.0.1:%d" % free_port())
        self.assertEqual(code, 2)
        self.assertFalse(os.path.exists(saved))

    def test_help_lists_every_method_with_the_members_its_request_sends(self):
        code, out, _ = self.run_tool("--help")
        self.assertEqual(code, 0)
        # The method table: the lines after its heading, up to a blank line.
        table = out.split("request members:\n", 1)[1].split("\n\n", 1)[0].splitlines()
        listed = {}
        for line in table:
            method, members = line.split(None, 1)
            listed[method] = [member.strip() for member in members.split(",")]
        self.assertEqual(sorted(listed), sorted(method for method, *_ in METHODS))
        for method, params, _, _ in METHODS:
            for param in params:
                members = param.items() if isinstance(param, dict) else []
                for key, value in members:
                    with self.subTest(method=method, member=key):
                        self.assertIn(key + member_kind(value), listed[method])

    def test_failed_calls_and_wrong_arguments_exit_2_with_a_message(self):
        missing = os.path.join(self.scratch, "missing.bin")
        cases = [
            ("connection refused", ["GetOESPlugins"], "http://127.0.0.1:%d" % free_port()),
            ("wrong HTTP path", ["GetOESPlugins"], self.server.url() + "/elsewhere"),
            ("unknown method", ["GetSeals"], None),
            ("unreadable file", ["Sign", "DigestData=@" + missing], None),
            ("not an integer", ["GetErrorMessage", "StatusCode:=five"], None),
            ("beyond 32 bits", ["GetErrorMessage", "StatusCode:=2147483648"], None),
        ]
        for name, args, url in cases:
            with self.subTest(name):
                code, out, err = self.run_tool(*args, url=url)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertIn("oes-call", err)


def member_kind(value):
    """How the help writes a member sent with `value`."""
    if isinstance(value, bool):
        return ":=B"
    if isinstance(value, int):
        return ":=N"
    if isinstance(value, str):
        return ""
    return "=@"


SESSION = 4321
SCRIPT = {
    "OESV4_GetProviderInfo": {"outputs": ["CallProvider", "Call Company", "4.0", "x"]},
    "OESV4_Digest": {"outputs": [{"hex": "c328ff00"}]},
    "OESV4_GetSignMethod": {"results": [1]},
    "OESV4_GetDigestMethod": {"results": [512]},
    "OESV4_GetCertList": {"results": [7]},
}


class ProviderTest(ToolTestCase):
    """Requests to the OESV4 test provider, started through the tool."""

    @classmethod
    def setUpClass(cls):
        cls.outside = tempfile.mkdtemp(prefix="tvr_oes_call_provider_")
        cls.record = os.path.join(cls.outside, "record.txt")
        script = os.path.join(cls.outside, "script.json")
        with open(script, "w") as f:
            json.dump(dict(SCRIPT, record_file=cls.record), f)
        cls.library = os.path.join(cls.outside, "libcall.so")
        shutil.copyfile(V4_PROVIDER, cls.library)
        cls.server = start_server(environment={"TVR_TEST_PROVIDER_SCRIPT": script})

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.outside, True)

    def setUp(self):
        super().setUp()
        self.assertEqual(self.reply_of("StartOESPlugin", "OESPluginPath=" + self.library),
                         {"StatusCode": 0})
        [plugins] = self.reply_of("GetOESPlugins")
        self.assertIn("CallProvider", json.loads(plugins["text"]).values())

    def provider_calls(self):
        with open(self.record) as f:
            return f.read().splitlines()

    def digest_args(self):
        data = self.file("data.bin", FILE_BYTES)
        method = self.file("method.txt", b"SM3")
        return ["Digest", "OESName=CallProvider", "Session=%d" % SESSION,
                "DigestMethod=@" + method, "DigestData=@" + data]

    def test_file_bytes_and_texts_arrive_unchanged_and_binary_replies_show_as_base64(self):
        before = len(self.provider_calls())
        reply = self.reply_of(*self.digest_args())
        # Not UTF-8: base64 only, no text beside it.
        self.assertEqual(reply, {"StatusCode": 0, "StatusMsg": "",
                                 "DigestValue": {"base64": base64.b64encode(
                                     b"\xc3\x28\xff\x00").decode()}})
        self.assertEqual(self.provider_calls()[before:], [
            r'OESV4_Digest(4321, "\x00\x01\xffdata\x0a", "SM3", out(null,0))',
            r'OESV4_Digest(4321, "\x00\x01\xffdata\x0a", "SM3", out(buf,4))',
        ])

    def test_save_writes_the_stream_bytes(self):
        saved = os.path.join(self.scratch, "new", "folder")
        reply = self.reply_of("--save", saved, *self.digest_args())
        path = os.path.join(saved, "DigestValue")
        self.assertEqual(reply["DigestValue"], {"file": path})
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"\xc3\x28\xff\x00")

    def test_positional_param_names_the_function(self):
        for function, present in (("OESV4_Sign", True), ("OESV4_NoSuchExport", False)):
            with self.subTest(function=function):
                self.assertEqual(self.reply_of("HasFunc", function, "OESName=CallProvider"),
                                 [present])

    def test_status_codes_1_and_512_are_accepted_others_are_not(self):
        provider = ["OESName=CallProvider", "Session=%d" % SESSION]
        cases = [("GetSignMethod", 1, 0), ("GetDigestMethod", 512, 0), ("GetCertList", 7, 1)]
        for method, status_code, exit_status in cases:
            with self.subTest(method=method):
                reply = self.reply_of(method, *provider, status=exit_status)
                struct = reply if isinstance(reply, dict) else reply[0]
                self.assertEqual(struct["StatusCode"], status_code)


if __name__ == "__main__":
    unittest.main()
