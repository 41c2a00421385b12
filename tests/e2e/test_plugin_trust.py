"""Which provider libraries the real server loads, and what StartOESPlugin
lets a client do: libraries that someone other than root or the server's own
user could have placed or changed are never loaded, whether a client names
them or the folder scan finds them; StartOESPlugin keeps only trusted paths,
and no number or size of requests makes the server's memory or its log grow
with them. tests/fixtures/load_trace shows whether a library ran."""

import os
import threading
import shutil
import tempfile
import unittest
import xmlrpc.client

from server_process import fixture_library, start_serving
from test_discovery import V4_PROVIDER, install, plugin_list

LOAD_TRACE = fixture_library("load_trace", "load_trace")
# Freed memory goes back to the allocator at once even in the sanitizer build,
# whose quarantine would otherwise hold it and look like growth.
SANITIZER_SETTINGS = "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"


def start_server(conf=None, environment=None):
    env = dict(environment or {})
    asan_options = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan_options + ":" if asan_options else "") + SANITIZER_SETTINGS
    return start_serving(conf=conf, environment=env)


class TrustTestCase(unittest.TestCase):
    """A private scratch folder holding "open" (mode 0777: anybody may put a
    library there) and "safe" (mode 0755), and the trace file the load-trace
    library writes when it runs."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tvr_e2e_trust_")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.open = os.path.join(self.scratch, "open")
        self.safe = os.path.join(self.scratch, "safe")
        os.mkdir(self.open)
        os.chmod(self.open, 0o777)
        os.mkdir(self.safe, 0o755)
        self.trace = os.path.join(self.scratch, "trace.txt")

    def start(self, conf=None, **environment):
        server = start_server(conf, dict(environment, TVR_LOAD_TRACE=self.trace))
        self.addCleanup(server.stop)
        return server

    def traced(self):
        return os.path.exists(self.trace)


class UntrustedLibraryTest(TrustTestCase):
    def test_a_started_library_in_an_open_folder_never_runs(self):
        server = self.start()
        library = install(LOAD_TRACE, os.path.join(self.open, "libtrace.so"))
        reason = "folder %s is writable by others" % self.open

        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": library}),
                         {"StatusCode": -1, "StatusMsg": reason})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))

        self.assertFalse(self.traced())
        self.assertIn(("WARN", "StartOESPlugin refused %s: %s" % (library, reason)),
                      server.log_lines())

        # The same library where nobody else may change it does run.
        safe_library = install(LOAD_TRACE, os.path.join(self.safe, "libtrace.so"))
        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": safe_library}),
                         {"StatusCode": 0})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))
        self.assertTrue(self.traced())

    def test_a_scanned_library_in_an_open_folder_never_runs(self):
        untrusted = install(LOAD_TRACE, os.path.join(self.open, "trace", "oes.dll"))
        provider = install(V4_PROVIDER, os.path.join(self.safe, "v4", "oes.dll"), "Safe")
        server = self.start(OES_HOME=self.open + ";" + self.safe)

        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Safe"))

        self.assertFalse(self.traced())
        log = server.log_lines()
        self.assertIn(("ERROR", "Untrusted Library: %s (folder %s is writable by others)"
                       % (untrusted, self.open)), log)
        self.assertIn(("INFO", "The OESPlugin is OESV4: " + provider), log)

    def test_a_library_writable_by_others_never_runs_whatever_its_folder(self):
        library = install(LOAD_TRACE, os.path.join(self.safe, "trace", "oes.dll"))
        os.chmod(library, 0o666)
        server = self.start(OES_HOME=self.safe)

        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": library}),
                         {"StatusCode": -1, "StatusMsg": "file is writable by others"})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))

        self.assertFalse(self.traced())
        self.assertIn(("ERROR", "Untrusted Library: %s (file is writable by others)" % library),
                      server.log_lines())


class StartOESPluginLimitsTest(TrustTestCase):
    def test_refused_paths_leave_neither_memory_nor_long_log_lines_behind(self):
        server = self.start()
        untrusted = install(LOAD_TRACE, os.path.join(self.open, "libtrace.so"))
        # Distinct paths of about 4 KiB: missing files, and the untrusted
        # library spelled differently each time (the bits of i as "./" or
        # ".//", then "./" up to the length).
        def path(i):
            if i % 2 == 0:
                return "/nonexistent/%06d/" % i + "x" * 4000
            bits = "".join(".//" if (i >> bit) & 1 else "./" for bit in range(12))
            fill = "./" * ((4000 - len(self.open) - len(bits)) // 2)
            return self.open + "/" + bits + fill + "libtrace.so"

        reasons = ("no such file", "folder %s is writable by others" % self.open)

        def start_many(first, count):
            with server.proxy() as proxy:  # one connection, kept alive
                for i in range(first, first + count):
                    reply = proxy.StartOESPlugin({"OESPluginPath": path(i)})
                    self.assertEqual(reply, {"StatusCode": -1, "StatusMsg": reasons[i % 2]})

        # The allocator, the log and every call thread settle first: calls
        # on many connections at once reach each thread of a parallel server.
        warm_up = [threading.Thread(target=start_many, args=(first, 200))
                   for first in range(0, 3200, 200)]
        for thread in warm_up:
            thread.start()
        for thread in warm_up:
            thread.join()
        before = server.memory_kib("VmRSS")
        start_many(3200, 3000)
        after = server.memory_kib("VmRSS")

        self.assertLess(after - before, 4 * 1024, "VmRSS grew from %d to %d KiB" % (before, after))
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))
        self.assertFalse(self.traced())
        self.assertTrue(os.path.exists(untrusted))
        with open(server.log_path(), "rb") as f:
            longest = max(len(line) for line in f)
        self.assertLess(longest, 2048)

    def test_a_16_mib_path_is_refused_without_a_16_mib_log_line(self):
        server = self.start()
        huge = "/" + "x" * (16 << 20)

        reply = server.call("StartOESPlugin", {"OESPluginPath": huge})

        self.assertEqual(reply, {"StatusCode": -1,
                                 "StatusMsg": "the path is longer than 4096 bytes"})
        self.assertIn(("WARN", "StartOESPlugin refused %s...: the path is longer than 4096 bytes"
                       % huge[:512]), server.log_lines())
        self.assertLess(os.path.getsize(server.log_path()), 64 * 1024)
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))

    def test_a_closed_provider_comes_back_when_its_path_is_started_again(self):
        server = self.start()
        library = install(V4_PROVIDER, os.path.join(self.safe, "libdemo.so"), "Demo")
        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": library}),
                         {"StatusCode": 0})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Demo"))
        self.assertEqual(server.call("CloseOESPlugin", {"OESName": "Demo"}),
                         {"StatusCode": 0, "StatusMsg": ""})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))

        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": library}),
                         {"StatusCode": 0})

        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Demo"))

    def test_start_oes_plugin_0_in_the_conf_refuses_every_path(self):
        library = install(LOAD_TRACE, os.path.join(self.safe, "libtrace.so"))
        server = self.start(conf="StartOESPlugin=0\n")
        message = "StartOESPlugin is turned off in TvRUVUrazar.conf"

        for path in (library, "/nonexistent/lib.so", ""):
            with self.subTest(path=path):
                self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": path}),
                                 {"StatusCode": -1, "StatusMsg": message})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))

        self.assertFalse(self.traced())
        log = server.log_lines()
        self.assertIn(("INFO", "StartOESPlugin=0"), log)
        self.assertIn(("WARN", "StartOESPlugin refused %s: %s" % (library, message)), log)


if __name__ == "__main__":
    unittest.main()
