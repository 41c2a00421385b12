"""A provider that reports an absurd output length: the real server with the
scriptable OESV4 test provider, whose first call of a size query reports
2,000,000,000 bytes. The server must not allocate that: the call answers
OES_OUTPUT_TOO_LARGE, the log names the export and the length, the provider
is not called a second time, and the server's peak memory stays small."""

import json
import os
import shutil
import tempfile
import unittest
import xmlrpc.client

from server_process import start_serving
from test_discovery import V4_PROVIDER, install, write

OUTPUT_TOO_LARGE = 250539759  # 0x0EEEEEEF
ABSURD_LENGTH = 2000000000
SESSION = 1234
# Far below the 2 GB a buffer of the reported length would take, and above
# what the server needs (the sanitizer build included).
PEAK_MEMORY_LIMIT_KIB = 512 * 1024


class ProviderLengthTest(unittest.TestCase):
    def setUp(self):
        outside = tempfile.mkdtemp(prefix="tvr_e2e_lengths_")
        self.addCleanup(shutil.rmtree, outside, True)
        self.record = os.path.join(outside, "record.txt")
        script = os.path.join(outside, "script.json")
        write(script, json.dumps({
            "OESV4_GetProviderInfo": {"outputs": ["Huge", "Huge Company", "4.0", "x"]},
            "OESV4_GetSealList": {"first_lengths": [ABSURD_LENGTH]},
            "OESV4_Sign": {"first_lengths": [ABSURD_LENGTH]},
            "record_file": self.record,
        }))
        self.server = start_serving(environment={"TVR_TEST_PROVIDER_SCRIPT": script})
        self.addCleanup(self.server.stop)
        folder = os.path.join(self.server.folder, "plugins", "sealV4", "huge")
        write(os.path.join(folder, "plugin.ini"), "PluinLib1=libhuge.so\n")
        install(V4_PROVIDER, os.path.join(folder, "libhuge.so"))
        self.server.call("GetOESPlugins")

    def provider_calls(self, export):
        with open(self.record) as f:
            return [line for line in f.read().splitlines() if line.startswith(export + "(")]

    def test_an_absurd_length_fails_the_call_without_allocating_it(self):
        provider = {"OESName": "Huge", "Session": str(SESSION)}
        sign = dict(provider, SealID=xmlrpc.client.Binary(b"seal-1"),
                    DigestData=xmlrpc.client.Binary(bytes(32)))
        cases = [
            ("OESV4_GetSealList", "GetSealList", provider,
             lambda reply: reply[0]["StatusCode"]),
            ("OESV4_Sign", "Sign", sign, lambda reply: reply["StatusCode"]),
        ]
        for export, method, request, status_of in cases:
            with self.subTest(method):
                self.assertEqual(status_of(self.server.call(method, request)), OUTPUT_TOO_LARGE)
                self.assertIn(("ERROR", "%s reported the output length %d, more than the "
                                        "268435456 bytes accepted; the call failed"
                               % (export, ABSURD_LENGTH)),
                              self.server.log_lines())
                # Only the size query; never a call with a buffer.
                self.assertEqual(len(self.provider_calls(export)), 1)
                self.assertIn("out(null,0)", self.provider_calls(export)[0])
        self.assertLess(self.server.memory_kib("VmHWM"), PEAK_MEMORY_LIMIT_KIB)


if __name__ == "__main__":
    unittest.main()
