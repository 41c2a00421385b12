"""Provider libraries found in the plugin folders of the real server: the
folder scan and what it prints, generation detection, StartOESPlugin and
CloseOESPlugin, and a whole client session with the scriptable OESV4 test
provider (tests/fixtures/oesv4_provider), whose record of the calls it
received shows what the server passed on."""

import json
import os
import shutil
import tempfile
import unittest
import xmlrpc.client

from method_table import shape
from server_process import fixture_library, start_serving

V4_PROVIDER = fixture_library("oesv4_provider", "oesv4_provider")
CLASSIFIED_PLAIN = fixture_library("classified_providers", "classified_plain")


def _bin(data):
    return xmlrpc.client.Binary(data)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def install(source, path, name=None):
    """Copies a fixture library to `path`. With a `name`, the copy of the
    OESV4 test provider gets a script beside it ("<library>.json") that makes
    it report that provider name."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(source, path)
    if name is not None:
        write(path + ".json", json.dumps(
            {"OESV4_GetProviderInfo": {"outputs": [name, "Company " + name, "4.0", "x"]}}))
    return path


def plugin_list(*names):
    """The GetOESPlugins reply for `names` in list order (no "Tavelo_OES")."""
    members = ",\n".join('\t"%d" : "%s"' % (i, name) for i, name in enumerate(names))
    return [_bin(("{\n%s\n}" % members).encode())]


class DiscoveryTest(unittest.TestCase):
    def setUp(self):
        self.outside = tempfile.mkdtemp(prefix="tvr_e2e_plugins_")
        self.addCleanup(shutil.rmtree, self.outside, True)

    def at(self, relative):
        return os.path.join(self.outside, relative)

    def test_every_plugin_folder_is_scanned_in_order_and_printed(self):
        v2_home = self.at("v2a") + ";;" + self.at("v2b")
        server = start_serving(environment={"OESV2_HOME": v2_home, "OES_HOME": self.at("home"),
                                           "CLASSIFIED_VERSION": "2"})
        self.addCleanup(server.stop)
        seal = os.path.join(server.folder, "plugins", "seal")
        seal_v4 = os.path.join(server.folder, "plugins", "sealV4")
        write(self.at("v2a/plugin.ini"), "PluinLib1 = lib one.so\n")
        one = install(V4_PROVIDER, self.at("v2a/libone.so"), "One")
        two = install(V4_PROVIDER, self.at("v2b/deep/oes.dll"), "Two")
        write(os.path.join(seal, "classified", "plugin.ini"), "PluinLib1=libclassified.so\n")
        classified = install(CLASSIFIED_PLAIN, os.path.join(seal, "classified", "libclassified.so"))
        three = install(V4_PROVIDER, self.at("home/three/oes.dll"), "Three")
        write(os.path.join(seal_v4, "four", "plugin.ini"), "PluinLib1=libfour.so\n")
        four = install(V4_PROVIDER, os.path.join(seal_v4, "four", "libfour.so"), "Four")
        write(os.path.join(seal_v4, "ignored", "Plugin.INI"), "PluinLib1=libfour.so\n")

        self.assertEqual(server.call("GetOESPlugins"),
                         plugin_list("Classified", "Default", "Four", "One", "Three", "Two"))

        self.assertTrue(server.stdout.wait_for("The OESPlugin is OESV2: " + classified))
        lines = server.stdout_lines()
        # The method's line may follow the start-up line, which has no line break.
        start = next(i for i, line in enumerate(lines)
                     if line.endswith("OES_XmlRpcEngine::GetOESPlugins"))
        self.assertEqual(lines[start + 1:start + 10], [
            "\tOESV2_HOME: " + v2_home,
            "\tCurPath_Seal: " + seal,
            "\tOES_HOME: " + self.at("home"),
            "\tCurPath_SealV4: " + seal_v4,
            "\tLibraryFile: " + one,
            "\tLibraryFile: " + two,
            "\tLibraryFile: " + classified,
            "\tLibraryFile: " + three,
            "\tLibraryFile: " + four,
        ])
        # The classified library is an OESV2 provider, announced on both.
        self.assertIn("The OESPlugin is OESV2: " + classified, lines)
        log = server.log_lines()
        self.assertIn(("INFO", "Scan OES Path"), log)
        self.assertIn(("INFO", "The OESPlugin is OESV2: " + classified), log)
        self.assertIn(("INFO", "This OESPlugin Can Be Loaded: Classified"), log)
        for path, name in ((one, "One"), (two, "Two"), (three, "Three"), (four, "Four")):
            self.assertIn(("INFO", "The OESPlugin is OESV4: " + path), log)
            self.assertIn(("INFO", "This OESPlugin Can Be Loaded: " + name), log)

    def test_started_plugins_load_at_the_next_refresh_and_closed_ones_stay_closed(self):
        server = start_serving(environment={"OES_HOME": self.at("home")})
        self.addCleanup(server.stop)
        install(V4_PROVIDER, self.at("home/one/oes.dll"), "One")
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "One"))

        extra = install(V4_PROVIDER, self.at("extra/libextra.so"), "Extra")
        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": extra}),
                         {"StatusCode": 0})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Extra", "One"))

        self.assertEqual(server.call("CloseOESPlugin", {"OESName": "One"}),
                         {"StatusCode": 0, "StatusMsg": ""})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Extra"))
        [info] = server.call("GetOESInfo")
        self.assertEqual([json.loads(text)["OESName"] for text in info], ["Extra"])

        # A new path makes the next refresh retry every path, the closed one too.
        install(V4_PROVIDER, self.at("home/two/oes.dll"), "Two")
        self.assertEqual(server.call("GetOESPlugins"),
                         plugin_list("Default", "Extra", "One", "Two"))

    def test_a_closed_provider_and_those_left_at_the_stop_log_their_unload(self):
        # The same lines at the same levels, whether a provider runs in a host
        # process or inside the server.
        server = start_serving(environment={"OES_HOME": self.at("home")})
        self.addCleanup(server.stop)
        install(V4_PROVIDER, self.at("home/one/oes.dll"), "One")
        install(V4_PROVIDER, self.at("home/two/oes.dll"), "Two")
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "One", "Two"))

        self.assertEqual(server.call("CloseOESPlugin", {"OESName": "One"}),
                         {"StatusCode": 0, "StatusMsg": ""})
        self.assertEqual(server.terminate(), 0)

        log = server.log_lines()
        closing = log.index(("INFO", "UnLoadOESPlugin Error: One"))
        self.assertEqual(log[closing:closing + 3], [("INFO", "UnLoadOESPlugin Error: One"),
                                                    ("INFO", "UnLoad oes success: One"),
                                                    ("INFO", "UnLoad One")], log[-20:])
        stopping = log.index(("INFO", "Signwrapper Unload All Lib"))
        self.assertIn(("INFO", "UnLoad oes success: Two"), log[closing + 3:stopping], log[-20:])

    def test_with_scanning_off_only_started_plugins_load(self):
        server = start_serving(["-ScanOES=Disable"], environment={"OES_HOME": self.at("home")})
        self.addCleanup(server.stop)
        install(V4_PROVIDER, self.at("home/one/oes.dll"), "One")

        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))
        self.assertIn(("WARN", "Disnable Scan OES Path"), server.log_lines())
        self.assertFalse(any(line.startswith("\tOES_HOME: ") for line in server.stdout_lines()))

        extra = install(V4_PROVIDER, self.at("extra/libextra.so"), "Extra")
        server.call("StartOESPlugin", {"OESPluginPath": extra})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Extra"))


# What the OESV4 test provider answers in the client session below.
SESSION = 4321
PNG = b"\x89PNG\r\n\x1a\n" + bytes(8)
SIGNATURE = b"sig\x00\xff"
DIGEST = bytes(range(32))
CERT = b"\x30\x82\x01\x00cert-a"
SCRIPT = {
    "OESV4_GetProviderInfo": {"outputs": ["E2EProvider", "E2E Company", "4.1", "ext"]},
    "OESV4_OpenSession": {"values": [SESSION]},
    "OESV4_Login": {"results": [512, 0]},
    "OESV4_GetParamNameList": {"outputs": ["usr.UserName"]},
    "OESV4_GetSealList": {"outputs": ["seal-1\u0000seal-2\u0000"]},
    "OESV4_GetSealImageById": {"outputs": [{"hex": PNG.hex()}, "png"], "values": [120, 80]},
    "OESV4_Sign": {"outputs": [{"hex": SIGNATURE.hex()}]},
    "OESV4_Verify": {"results": [0, 5]},
    "OESV4_GetErrMessage": {"outputs": ["bad signature"]},
    "OESV4_Digest_Init": {"values": [77]},
    "OESV4_Digest_Final": {"outputs": [{"hex": DIGEST.hex()}]},
    "OESV4_GetCertList": {"outputs": ["cert-a\u0000cert-b"]},
    "OESV4_GetCertById": {"outputs": [{"hex": CERT.hex()}]},
}


class V4ProviderSessionTest(unittest.TestCase):
    """The OESV4 test provider installed as <program folder>/plugins/sealV4/
    e2e/libe2e.so with a plugin.ini naming it, scripted through the file the
    environment variable TVR_TEST_PROVIDER_SCRIPT names."""

    @classmethod
    def setUpClass(cls):
        cls.outside = tempfile.mkdtemp(prefix="tvr_e2e_script_")
        cls.record = os.path.join(cls.outside, "record.txt")
        script = os.path.join(cls.outside, "script.json")
        write(script, json.dumps(dict(SCRIPT, record_file=cls.record)))
        cls.server = start_serving(environment={"TVR_TEST_PROVIDER_SCRIPT": script})
        folder = os.path.join(cls.server.folder, "plugins", "sealV4", "e2e")
        write(os.path.join(folder, "plugin.ini"),
              "PluinLib1=libe2e.so\nDescription=End to end\n")
        cls.library = install(V4_PROVIDER, os.path.join(folder, "libe2e.so"))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.outside, True)

    def call(self, method, *params):
        return self.server.call(method, *params)

    def assert_reply(self, reply, expected):
        """Kinds and member order count (see method_table.shape)."""
        self.assertEqual(shape(reply), shape(expected))

    def provider_calls(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_the_provider_is_listed_with_its_details(self):
        self.assertEqual(self.call("GetOESPlugins"), plugin_list("Default", "E2EProvider"))
        self.assertEqual(self.call("GetOESInfo"), [[
            '{\n\t"Company" : "E2E Company",\n\t"OESName" : "E2EProvider",\n'
            '\t"OESPath" : "%s",\n\t"OESVersion" : "4"\n}' % self.library]])
        self.assertTrue(self.server.stdout.wait_for("\tLibraryFile: " + self.library))
        log = self.server.log_lines()
        self.assertIn(("INFO", "The OESPlugin is OESV4: " + self.library), log)
        self.assertIn(("INFO", "This OESPlugin Can Be Loaded: E2EProvider"), log)

    def test_open_session_passes_the_providers_session_through(self):
        self.call("GetOESPlugins")
        self.assertEqual(self.call("OpenSession", {"OESName": "E2EProvider"}),
                         {"StatusCode": 0, "StatusMsg": "", "Session": str(SESSION)})
        self.assertIn(("ERROR", "[E2EProvider] OpenSession: %d" % SESSION),
                      self.server.log_lines())

    def test_a_whole_client_session(self):
        self.call("GetOESPlugins")
        before = len(self.provider_calls())
        ok = {"StatusCode": 0, "StatusMsg": ""}

        reply = self.call("OpenSession", {"OESName": "E2EProvider"})
        self.assert_reply(reply, dict(ok, Session="4321"))
        provider = {"OESName": "E2EProvider", "Session": reply["Session"]}

        self.assert_reply(self.call("Login", dict(provider, **{"usr.UserName": "alice",
                                                              "PassWord": "secret"})), ok)
        self.assert_reply(self.call("GetSealList", provider), [ok, ["seal-1", "seal-2"]])
        self.assertEqual(
            self.call("GetSealImage", dict(provider, RegFlag=0, SealID=_bin(b"seal-1"))),
            dict(ok, SealPictureData=_bin(PNG), SealPictureType="png", SealPictureHeight=80,
                 SealPictureWidth=120))

        signed = dict(provider, SealID=_bin(b"seal-1"), DigestData=_bin(b"\x00\x01digest"),
                      DocProperty=_bin(b"doc-prop"), SignMethod=_bin(b"SM2"),
                      SignTime=_bin(b"20240101"))
        self.assert_reply(self.call("Sign", signed), dict(ok, SignatureValue=_bin(SIGNATURE)))
        verified = dict(provider, DigestData=_bin(b"\x00\x01digest"),
                        SignatureValue=_bin(SIGNATURE))
        self.assert_reply(self.call("Verify", verified), ok)
        self.assert_reply(self.call("Verify", dict(verified, VerifyOnline=1)),
                         {"StatusCode": 5, "StatusMsg": "bad signature"})

        self.assert_reply(self.call("Degist_Init", dict(provider, DigestMethod=_bin(b"SM3"))),
                         dict(ok, DigestHandle="77", DigestHandle_I="0"))
        handles = dict(provider, DigestHandle="77", DigestHandle_I="0")
        for part in (b"part-1", b"part-2"):
            self.assert_reply(self.call("Degist_Update", dict(handles, DigestData=_bin(part))), ok)
        # On success the digest comes first, before the status pair.
        self.assert_reply(self.call("Degist_Final", handles),
                          {"DigestValue": _bin(DIGEST), "StatusCode": 0, "StatusMsg": ""})

        self.assert_reply(self.call("GetCertList", provider), [ok, ["cert-a", "cert-b"]])
        self.assert_reply(self.call("GetCert", dict(provider, CertID="cert-a")),
                         dict(ok, SignCert=_bin(CERT)))

        self.assert_reply(self.call("Logout", provider), ok)
        self.assert_reply(self.call("CloseSession", provider), ok)

        error_text = ['OESV4_GetErrMessage(4321, 5, out(null,0))',
                      'OESV4_GetErrMessage(4321, 5, out(buf,13))']
        self.assertEqual(self.provider_calls()[before:], [
            'OESV4_OpenSession(&)',
            'OESV4_Login(4321, "secret")',
            'OESV4_GetParamNameList(4321, out(null,0))',
            'OESV4_GetParamNameList(4321, out(buf,12))',
            r'OESV4_SetExtendParam(4321, "usr.UserName", '
            r'"{\x0a\x09\x22usr.UserName\x22 : \x22alice\x22\x0a}")',
            'OESV4_Login(4321, "secret")',
            'OESV4_GetSealList(4321, out(null,0))',
            'OESV4_GetSealList(4321, out(buf,14))',
            'OESV4_GetSealImageById(4321, "seal-1", out(null,0), out(null,0), &, &)',
            'OESV4_GetSealImageById(4321, "seal-1", out(buf,16), out(buf,3), &, &)',
            r'OESV4_Sign(4321, "seal-1", "doc-prop", "\x00\x01digest", out(null,0))',
            r'OESV4_Sign(4321, "seal-1", "doc-prop", "\x00\x01digest", out(buf,5))',
            r'OESV4_Verify(4321, "\x00\x01digest", "sig\x00\xff", 0)',
            r'OESV4_Verify(4321, "\x00\x01digest", "sig\x00\xff", 1)',
            # The adapter's error line, then the handler's StatusMsg.
        ] + error_text + error_text + [
            'OESV4_Digest_Init(4321, "SM3", &)',
            'OESV4_Digest_Update(4321, 77, "part-1")',
            'OESV4_Digest_Update(4321, 77, "part-2")',
            'OESV4_Digest_Final(4321, 77, out(null,0))',
            'OESV4_Digest_Final(4321, 77, out(buf,32))',
            'OESV4_GetCertList(4321, out(null,0))',
            'OESV4_GetCertList(4321, out(buf,13))',
            'OESV4_GetCertById(4321, "cert-a", out(null,0))',
            'OESV4_GetCertById(4321, "cert-a", out(buf,10))',
            'OESV4_Logout(4321)',
            'OESV4_CloseSession(4321)',
        ])
        # Standard output shows the seals and certificates, never the password.
        self.assertTrue(self.server.stdout.wait_for("OES_XmlRpcEngine::CloseSession"))
        lines = self.server.stdout_lines()
        self.assertIn("seal-2", lines)
        self.assertIn("cert-b", lines)
        self.assertNotIn("secret", self.server.stdout.text())


if __name__ == "__main__":
    unittest.main()
