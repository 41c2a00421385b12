"""Providers of all four generations installed side by side in the real
server: each is found, classified, loaded and listed with its generation
code, OpenSession asks only the generations that hold sessions, and a whole
client session reaches each provider with exactly the arguments its
generation's exports take (the scriptable test providers of
tests/fixtures/*_provider record every call they receive)."""

import json
import os
import shutil
import tempfile
import unittest
import xmlrpc.client

from method_table import shape
from server_process import fixture_library, start_serving
from test_discovery import V4_PROVIDER, install, plugin_list, write

V2_PROVIDER = fixture_library("oesv2_provider", "oesv2_provider")
GJB_PROVIDER = fixture_library("oesgjb_provider", "oesgjb_provider")
API_PROVIDER = fixture_library("oesapi_provider", "oesapi_provider")

PNG = b"\x89PNG\r\n\x1a\n" + bytes(8)
SIGNATURE = b"sig\x00\xff"
DIGEST = bytes(range(32))
DIGEST_HANDLE = 77
OK = {"StatusCode": 0, "StatusMsg": ""}
FAILED_VERIFY = {"StatusCode": 5, "StatusMsg": "bad signature"}


def _bin(data):
    return xmlrpc.client.Binary(data)


def info(name, version):
    return {"outputs": [name, name + " Company", version, "ext"]}


# Per generation: its library, plugin folder, provider name, the script its
# copy reads from "<library>.json", the generation code GetOESInfo shows and
# the picture type a seal image gets (the adapter detects it from the bytes,
# or the provider names it).
GENERATIONS = {
    "V4": dict(library=V4_PROVIDER, folder="sealV4", name="GenV4", code="4", script={
        "OESV4_GetProviderInfo": info("GenV4", "4.0"),
        "OESV4_OpenSession": {"values": [4321]},
    }),
    "V2": dict(library=V2_PROVIDER, folder="seal", name="GenV2", code="2", picture_type="PNG",
               script={
        "OES_GetProviderInfo": info("GenV2", "2.0"),
        "OES_GetSealList": {"outputs": ["seal-1\u0000seal-2\u0000"]},
        "OES_GetSeal": {"outputs": ["sealdata-1"]},
        "OES_GetSealImage": {"outputs": [{"hex": PNG.hex()}], "values": [120, 80]},
        "OES_Sign": {"outputs": [{"hex": SIGNATURE.hex()}]},
        "OES_Verify": {"results": [0, 5]},
        "OES_GetErrMessage": {"outputs": ["bad signature"]},
        "OES_Digest_Init": {"values": [DIGEST_HANDLE]},
        "OES_Digest_Final": {"outputs": [{"hex": DIGEST.hex()}]},
    }),
    "GJB": dict(library=GJB_PROVIDER, folder="seal", name="GenGJB", code="5", picture_type="PNG",
                script={
        "OES_GetProviderInfo": info("GenGJB", "5"),
        "OES_GetSealList": {"outputs": ["seal-1\u0000seal-2\u0000"]},
        "OES_GetSeal": {"outputs": ["sealdata-1"]},
        "OES_GetSealImage": {"outputs": [{"hex": PNG.hex()}], "values": [120, 80]},
        "OES_Sign": {"outputs": [{"hex": SIGNATURE.hex()}]},
        "OES_VerifyEx": {"results": [0, 0, 5], "outputs": ["checked"]},
        "OES_GetErrMessage": {"outputs": ["bad signature"]},
        "OES_Digest_Init": {"values": [DIGEST_HANDLE]},
        "OES_Digest_Final": {"outputs": [{"hex": DIGEST.hex()}]},
    }),
    "OESAPI": dict(library=API_PROVIDER, folder="seal", name="GenAPI", code="3",
                   picture_type="png", script={
        "OES_GetProviderInfo": info("GenAPI", "3"),
        "OES_GetSealList": {"outputs": ["seal-1\u0000seal-2\u0000"]},
        "OES_GetSealImage": {"outputs": [{"hex": PNG.hex()}, "png"], "values": [120, 80]},
        "OES_Sign": {"outputs": [{"hex": SIGNATURE.hex()}]},
        "OES_Verify": {"results": [0, 5]},
        "OES_GetErrMessage": {"outputs": ["bad signature"]},
        "OES_Digest_Init": {"values": [DIGEST_HANDLE]},
        "OES_Digest_Final": {"outputs": [{"hex": DIGEST.hex()}]},
    }),
}

SIGNED = {"SealID": _bin(b"seal-1"), "DigestData": _bin(b"\x00\x01digest"),
          "DocProperty": _bin(b"doc-prop"), "SignMethod": _bin(b"SM2"),
          "SignTime": _bin(b"20240101")}
VERIFIED = {"DigestData": _bin(b"\x00\x01digest"), "DocProperty": _bin(b"doc-prop"),
            "SignTime": _bin(b"20240101"), "SignatureValue": _bin(SIGNATURE)}

V2_ERROR_TEXT = ['OES_GetErrMessage(5, out(null,0))', 'OES_GetErrMessage(5, out(buf,13))']

# What each provider receives during the session below, in order.
SESSION_RECORDS = {
    "V2": [
        'OES_Login("secret")',
        'OES_GetSealList(out(null,0))',
        'OES_GetSealList(out(buf,14))',
        'OES_GetSeal("seal-1", out(null,0))',
        'OES_GetSeal("seal-1", out(buf,10))',
        'OES_GetSealImage("sealdata-1", 0, out(null,0), &, &)',
        'OES_GetSealImage("sealdata-1", 0, out(buf,16), &, &)',
        r'OES_Sign("seal-1", "doc-prop", "\x00\x01digest", "SM2", "20240101", out(null,0))',
        r'OES_Sign("seal-1", "doc-prop", "\x00\x01digest", "SM2", "20240101", out(buf,5))',
        r'OES_Verify(null, "doc-prop", "\x00\x01digest", "", "20240101", "sig\x00\xff", 0)',
        r'OES_Verify(null, "doc-prop", "\x00\x01digest", "", "20240101", "sig\x00\xff", 1)',
    ] + V2_ERROR_TEXT + V2_ERROR_TEXT + [
        'OES_Digest_Init(0, "SM3", &)',
        'OES_Digest_Update(77, "part-1")',
        'OES_Digest_Update(77, "part-2")',
        'OES_Digest_Final(77, out(null,0))',
        'OES_Digest_Final(77, out(buf,32))',
        'OES_Logout()',
    ],
    "GJB": [
        'OES_Login("secret")',
        'OES_GetSealList(out(null,0))',
        'OES_GetSealList(out(buf,14))',
        'OES_GetSeal("seal-1", out(null,0))',
        'OES_GetSeal("seal-1", out(buf,10))',
        'OES_GetSealImage("sealdata-1", 0, out(null,0), &, &)',
        'OES_GetSealImage("sealdata-1", 0, out(buf,16), &, &)',
        r'OES_Sign("seal-1", "doc-prop", "\x00\x01digest", "SM2", "20240101", out(null,0))',
        r'OES_Sign("seal-1", "doc-prop", "\x00\x01digest", "SM2", "20240101", out(buf,5))',
        r'OES_VerifyEx(null, "doc-prop", "\x00\x01digest", "", "20240101", "sig\x00\xff", 0, '
        r'out(null,0))',
        r'OES_VerifyEx(null, "doc-prop", "\x00\x01digest", "", "20240101", "sig\x00\xff", 0, '
        r'out(buf,7))',
        r'OES_VerifyEx(null, "doc-prop", "\x00\x01digest", "", "20240101", "sig\x00\xff", 1, '
        r'out(null,0))',
    ] + V2_ERROR_TEXT + V2_ERROR_TEXT + [
        # The flavour hands the value of the caller's handle slot first.
        'OES_Digest_Init(0, "SM3", &)',
        'OES_Digest_Update(77, "part-1")',
        'OES_Digest_Update(77, "part-2")',
        'OES_Digest_Final(77, out(null,0))',
        'OES_Digest_Final(77, out(buf,32))',
        'OES_Logout()',
    ],
    "OESAPI": [
        'OES_Login("secret")',
        'OES_GetSealList(out(null,0))',
        'OES_GetSealList(out(buf,14))',
        'OES_GetSealImage("seal-1", out(null,0), out(null,0), &, &)',
        'OES_GetSealImage("seal-1", out(buf,16), out(buf,3), &, &)',
        # With "OES_GetSignDateTime" the provider takes the dated layouts.
        r'OES_Sign("seal-1", "doc-prop", "\x00\x01digest", "20240101", out(null,0))',
        r'OES_Sign("seal-1", "doc-prop", "\x00\x01digest", "20240101", out(buf,5))',
        r'OES_Verify("sig\x00\xff", "doc-prop", "\x00\x01digest", "20240101", 0)',
        r'OES_Verify("sig\x00\xff", "doc-prop", "\x00\x01digest", "20240101", 1)',
    ] + V2_ERROR_TEXT + V2_ERROR_TEXT + [
        'OES_Digest_Init("SM3", &)',
        'OES_Digest_Update(77, "part-1")',
        'OES_Digest_Update(77, "part-2")',
        'OES_Digest_Final(77, out(null,0))',
        'OES_Digest_Final(77, out(buf,32))',
        'OES_Logout()',
    ],
}


class GenerationsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.outside = tempfile.mkdtemp(prefix="tvr_e2e_generations_")
        cls.server = start_serving()
        cls.records = {}
        cls.paths = {}
        for key, generation in GENERATIONS.items():
            record = os.path.join(cls.outside, key + ".record")
            folder = os.path.join(cls.server.folder, "plugins", generation["folder"], key.lower())
            library = os.path.join(folder, "lib%s.so" % key.lower())
            write(os.path.join(folder, "plugin.ini"), "PluinLib1=lib%s.so\n" % key.lower())
            install(generation["library"], library)
            write(library + ".json", json.dumps(dict(generation["script"], record_file=record)))
            cls.records[key] = record
            cls.paths[key] = library
        cls.server.call("GetOESPlugins")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.outside, True)

    def provider_calls(self, key):
        try:
            with open(self.records[key]) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def assert_reply(self, reply, expected):
        self.assertEqual(shape(reply), shape(expected))

    def test_every_generation_is_loaded_and_listed_with_its_code(self):
        self.assertEqual(self.server.call("GetOESPlugins"),
                         plugin_list("Default", "GenAPI", "GenGJB", "GenV2", "GenV4"))
        infos = [json.loads(text) for text in self.server.call("GetOESInfo")[0]]
        self.assertEqual(
            sorted((i["OESName"], i["OESVersion"], i["OESPath"]) for i in infos),
            sorted((g["name"], g["code"], self.paths[key]) for key, g in GENERATIONS.items()))

    def test_open_session_asks_only_the_generations_that_hold_sessions(self):
        cases = [("V4", "4321", 1), ("V2", "1", 1), ("GJB", "1", 0), ("OESAPI", "1", 0)]
        for key, session, provider_calls in cases:
            with self.subTest(key):
                before = len(self.provider_calls(key))
                reply = self.server.call("OpenSession", {"OESName": GENERATIONS[key]["name"]})
                self.assertEqual(reply, dict(OK, Session=session))
                opened = [line for line in self.provider_calls(key)[before:]
                          if "Session_Open" in line or "OpenSession" in line]
                self.assertEqual(len(opened), provider_calls)

    def test_a_whole_client_session_with_each_older_generation(self):
        for key, expected_records in SESSION_RECORDS.items():
            with self.subTest(key):
                self.assert_whole_session(key, expected_records)

    def assert_whole_session(self, key, expected_records):
        name = GENERATIONS[key]["name"]
        call = self.server.call

        # None of these generations hands a session back: the client gets 1.
        self.assertEqual(call("OpenSession", {"OESName": name}), dict(OK, Session="1"))
        before = len(self.provider_calls(key))
        provider = {"OESName": name, "Session": "1"}
        self.assert_reply(call("Login", dict(provider, **{"usr.UserName": "alice",
                                                         "PassWord": "secret"})), OK)
        self.assert_reply(call("GetSealList", provider), [OK, ["seal-1", "seal-2"]])
        self.assert_reply(call("GetSealImage", dict(provider, RegFlag=0, SealID=_bin(b"seal-1"))),
                          dict(OK, SealPictureData=_bin(PNG),
                               SealPictureType=GENERATIONS[key]["picture_type"],
                               SealPictureHeight=80, SealPictureWidth=120))
        self.assert_reply(call("Sign", dict(provider, **SIGNED)),
                          dict(OK, SignatureValue=_bin(SIGNATURE)))
        self.assert_reply(call("Verify", dict(provider, **VERIFIED)), OK)
        self.assert_reply(call("Verify", dict(provider, VerifyOnline=1, **VERIFIED)),
                          FAILED_VERIFY)
        self.assert_reply(call("Degist_Init", dict(provider, DigestMethod=_bin(b"SM3"))),
                          dict(OK, DigestHandle="0", DigestHandle_I=str(DIGEST_HANDLE)))
        handles = dict(provider, DigestHandle="0", DigestHandle_I=str(DIGEST_HANDLE))
        for part in (b"part-1", b"part-2"):
            self.assert_reply(call("Degist_Update", dict(handles, DigestData=_bin(part))), OK)
        self.assert_reply(call("Degist_Final", handles),
                          {"DigestValue": _bin(DIGEST), "StatusCode": 0, "StatusMsg": ""})
        self.assert_reply(call("Logout", provider), OK)
        # Session 1 is no provider session: closing it reaches nobody.
        self.assert_reply(call("CloseSession", provider), OK)

        self.assertEqual(self.provider_calls(key)[before:], expected_records)


if __name__ == "__main__":
    unittest.main()
