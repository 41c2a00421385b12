"""The Windows server (TvRUVUrazar.exe) under Wine: what differs from the
Linux server or could break in the port. It serves on the port of its
argument and logs in its program folder with the paths in Windows form; it
finds providers (DLLs) in plugins\\seal and plugins\\sealV4; a provider that
crashes inside it ends it with a minidump in the temporary folder, one that
crashes in its host leaves it serving; a DLL that Everyone may change, or in
a folder that Everyone may change, never runs; a DLL whose exports keep
their __stdcall decorations ("OESV4_GetProviderInfo@32") is found lacking
them; --list-providers lists what a program folder holds; --stop ends the
server and its provider hosts. The README's session with the reference
provider runs in test_readme_session, which the Windows stage runs too.

Only for a Windows server binary (TVR_SERVER_BINARY ending in .exe)."""

import json
import os
import re
import shutil
import tempfile
import unittest

import minidump
from server_process import (BINARY, HOST_PROGRAM, LIBRARY_SUFFIX, SERVER_PROGRAM, WINDOWS,
                            ServerProcess, fixture_library, native_path, scanned_path,
                            start_serving)
from test_discovery import V4_PROVIDER, install, plugin_list, write
from test_plugin_trust import LOAD_TRACE
from test_provider_faults import (CALL_TIMEOUT, FAULTY, GOOD, HOST_FAULT_STATUS, OK, OPERATION,
                                  SEALS, SESSION, FaultServer, log_holds)
from test_reload import wait_until

# An OESV4 provider with its exports under their decorated __stdcall names
# (OESV4_GetProviderInfo@32), as MinGW names them without a .def file or
# --kill-at.
DECORATED_PROVIDER = fixture_library("classified_providers", "classified_v4_decorated")
# The log line that tells a host ended by an exception.
HOST_EXCEPTION = "Provider {name} host ended by exception {code} during {operation}"
# How the crash records of the server and of a provider host are named.
SERVER_DUMP_PREFIX = "Dump_"
HOST_DUMP_PREFIX = "HostDump_"


def library_name(stem):
    return stem + LIBRARY_SUFFIX


@unittest.skipUnless(WINDOWS, "the server binary is no Windows program")
class WindowsServerTest(unittest.TestCase):
    def start(self, *args, **options):
        server = start_serving(*args, **options)
        self.addCleanup(server.stop)
        return server

    def test_it_serves_the_port_of_its_argument_and_logs_in_its_folder(self):
        server = self.start()

        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))
        self.assertTrue(os.path.isfile(server.log_path()))
        log = server.log_lines()
        self.assertIn(("INFO", "CurPath: " + native_path(server.folder) + "\\"), log)
        self.assertIn(("INFO", "Starting IRPC server port. %d" % server.port), log)

    def test_providers_in_both_plugin_folders_are_found_and_listed(self):
        server = self.start()
        seal = os.path.join(server.folder, "plugins", "seal")
        seal_v4 = os.path.join(server.folder, "plugins", "sealV4")
        older = install(V4_PROVIDER, os.path.join(seal, "older", "oes.dll"), "Older")
        file_name = library_name("libfour")
        write(os.path.join(seal_v4, "four", "plugin.ini"), "PluinLib1=%s\n" % file_name)
        four = install(V4_PROVIDER, os.path.join(seal_v4, "four", file_name), "Four")

        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Four", "Older"))

        [info] = server.call("GetOESInfo")
        self.assertEqual({entry["OESName"]: entry["OESPath"] for entry in map(json.loads, info)},
                         {"Four": scanned_path(four), "Older": scanned_path(older)})
        self.assertTrue(server.stdout.wait_for("\tLibraryFile: " + scanned_path(four)))
        lines = server.stdout_lines()
        self.assertIn("\tCurPath_Seal: " + scanned_path(seal), lines)
        self.assertIn("\tCurPath_SealV4: " + scanned_path(seal_v4), lines)
        log = server.log_lines()
        for path, name in ((older, "Older"), (four, "Four")):
            self.assertIn(("INFO", "The OESPlugin is OESV4: " + scanned_path(path)), log)
            self.assertIn(("INFO", "This OESPlugin Can Be Loaded: " + name), log)

    def test_a_provider_that_crashes_in_its_host_leaves_the_server_serving(self):
        with FaultServer(CALL_TIMEOUT, "null_deref") as faults:
            for ended in (1, 2):
                dumps_before = crash_dumps(faults.server, HOST_DUMP_PREFIX)
                # The first call, and the one after the crash in a new host.
                self.assertEqual(faults.open_session(FAULTY), dict(OK, Session=SESSION))

                reply, _ = faults.seal_list(FAULTY)

                self.assertEqual(reply[0]["StatusCode"], HOST_FAULT_STATUS, reply)
                self.assertTrue(wait_until(lambda: log_holds(
                    faults.server, HOST_EXCEPTION, "ERROR", name=FAULTY,
                    code="0x%08X" % minidump.ACCESS_VIOLATION, operation=OPERATION) == ended),
                    faults.server.log_messages())
                self.assert_new_dump_of_the_crash(faults, dumps_before, HOST_DUMP_PREFIX)
                reply, _ = faults.seal_list(GOOD)
                self.assertEqual(reply, [OK, SEALS])
            self.assertIsNone(faults.server.process.poll())

    def test_a_provider_that_crashes_inside_the_server_ends_it_with_a_minidump(self):
        with FaultServer(CALL_TIMEOUT, "null_deref", isolation="inprocess") as faults:
            dumps_before = crash_dumps(faults.server, SERVER_DUMP_PREFIX)
            self.assertEqual(faults.open_session(FAULTY), dict(OK, Session=SESSION))

            with self.assertRaisesRegex(AssertionError, "the server itself ended"):
                faults.seal_list(FAULTY)

            self.assertNotEqual(faults.server.wait_exit(), 0)
            self.assert_new_dump_of_the_crash(faults, dumps_before, SERVER_DUMP_PREFIX)

    def assert_new_dump_of_the_crash(self, faults, dumps_before, prefix):
        """One minidump named `prefix`... came since `dumps_before`, and it
        shows the null pointer access in the faulty provider's code."""
        self.assertTrue(wait_until(lambda: crash_dumps(faults.server, prefix) - dumps_before),
                        "no new %s*.dmp in %s" % (prefix, faults.server.crash_folder()))
        [dump] = crash_dumps(faults.server, prefix) - dumps_before
        with open(dump, "rb") as f:
            self.assertEqual(f.read(4), minidump.SIGNATURE)
        record = minidump.read(dump)
        code, address, [_, accessed] = record.exception()
        self.assertEqual(code, minidump.ACCESS_VIOLATION)
        self.assertLess(accessed, 4096, "not a null pointer: %#x" % accessed)
        self.assertEqual(record.module_at(address), native_path(faults.libraries[FAULTY]))

    def test_a_library_that_everyone_may_change_never_runs(self):
        scratch = tempfile.mkdtemp(prefix="tvr_e2e_trust_")
        self.addCleanup(shutil.rmtree, scratch, True)
        trace = os.path.join(scratch, "trace.txt")
        server = self.start(environment={"TVR_LOAD_TRACE": native_path(trace)})
        # Wine shows the modes of files and folders as access lists: what
        # others may do is what Everyone may do.
        everyone = r"(\S+\\)?Everyone"
        cases = [("open_folder", 0o777, 0o644, r"folder {folder} is writable by " + everyone),
                 ("open_file", 0o755, 0o666, r"file is writable by " + everyone)]
        for name, folder_mode, file_mode, reason in cases:
            with self.subTest(name):
                folder = os.path.join(scratch, name)
                library = install(LOAD_TRACE, os.path.join(folder, library_name("libtrace")))
                os.chmod(folder, folder_mode)
                os.chmod(library, file_mode)

                reply = server.call("StartOESPlugin", {"OESPluginPath": native_path(library)})

                self.assertEqual(reply["StatusCode"], -1, reply)
                self.assertRegex(reply["StatusMsg"], "^%s$" % reason.format(
                    folder=re.escape(native_path(folder))))
                self.assertIn(("WARN", "StartOESPlugin refused %s: %s"
                               % (native_path(library), reply["StatusMsg"])), server.log_lines())
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))
        self.assertFalse(os.path.exists(trace))
        # The same library where nobody else may change it does run.
        safe = install(LOAD_TRACE, os.path.join(scratch, "safe", library_name("libtrace")))
        self.assertEqual(server.call("StartOESPlugin", {"OESPluginPath": native_path(safe)}),
                         {"StatusCode": 0})
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))
        self.assertTrue(os.path.exists(trace))

    def test_a_library_with_decorated_exports_is_found_lacking_them(self):
        server = self.start()
        decorated = decorated_provider(os.path.join(server.folder, "plugins", "sealV4"))

        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default"))

        log = server.log_lines()
        # Neither the generation mark OESV4_GetProtocolVersion nor the
        # information export is found under its plain name.
        self.assertIn(("INFO", "The OESPlugin is OESV3 : " + scanned_path(decorated)), log)
        self.assertIn(("ERROR", "Load OES_GetProviderInfo failed"), log)

    def test_list_providers_lists_the_program_folders_libraries(self):
        folder = tempfile.mkdtemp(prefix="tvr_e2e_list_")
        self.addCleanup(shutil.rmtree, folder, True)
        for program in (SERVER_PROGRAM, HOST_PROGRAM):
            shutil.copy2(os.path.join(os.path.dirname(BINARY), program), folder)
        seal_v4 = os.path.join(folder, "plugins", "sealV4")
        good = install(V4_PROVIDER, os.path.join(seal_v4, "good", library_name("libgood")), "Good")
        write(os.path.join(seal_v4, "good", "plugin.ini"), "PluinLib1=%s\n" % library_name("libgood"))
        gone = os.path.join(seal_v4, "gone", library_name("libgone"))
        write(os.path.join(seal_v4, "gone", "plugin.ini"), "PluinLib1=%s\n" % library_name("libgone"))
        decorated = decorated_provider(seal_v4)

        with ServerProcess(["--list-providers"], folder=folder) as listing:
            status = listing.wait_exit()
            output = listing.stdout.text()
            self.assertEqual(status, 0, output + listing.stderr.text())
            self.assertFalse(os.path.exists(listing.log_path()), "this mode writes no log")

        rows = {row[0]: row[1:] for row in (line.split("\t") for line in output.splitlines())}
        self.assertEqual(rows, {
            scanned_path(good): ["OESV4", "Good", "4.0", "loaded"],
            scanned_path(gone): ["-", "-", "-", "missing: named by " + scanned_path(
                os.path.join(seal_v4, "gone", "plugin.ini"))],
            scanned_path(decorated): ["OESV3", "-", "-",
                                      "no-information-export: OES_GetProviderInfo"],
        })

    def test_stop_ends_the_server_and_its_hosts(self):
        server = self.start(conf="ProviderIsolation=process\n")
        folder = os.path.join(server.folder, "plugins", "sealV4", "good")
        write(os.path.join(folder, "plugin.ini"), "PluinLib1=%s\n" % library_name("libgood"))
        install(V4_PROVIDER, os.path.join(folder, library_name("libgood")), "Good")
        self.assertEqual(server.call("GetOESPlugins"), plugin_list("Default", "Good"))
        self.assertEqual(len(server.processes()), 2, "the server and one provider host")

        self.assertEqual(server.request("--stop"), (0, ""))

        self.assertEqual(server.wait_exit(), 0)
        self.assertTrue(wait_until(lambda: not server.processes()), "a host outlived its server")
        log = server.log_lines()
        self.assertIn(("INFO", "UnLoad oes success: Good"), log)
        self.assertIn(("INFO", "Signwrapper Unload All Lib"), log)
        # Nobody serves the port any more.
        status, errors = server.request("--stop")
        self.assertEqual(status, 1)
        self.assertIn(str(server.port), errors)


def decorated_provider(plugin_folder):
    """Lays out DECORATED_PROVIDER in `plugin_folder`, named by a plugin.ini;
    its path."""
    file_name = library_name("libdecorated")
    write(os.path.join(plugin_folder, "decorated", "plugin.ini"), "PluinLib1=%s\n" % file_name)
    return install(DECORATED_PROVIDER, os.path.join(plugin_folder, "decorated", file_name))


def crash_dumps(server, prefix):
    """Paths of the <prefix>*.dmp files in the server's crash folder."""
    folder = server.crash_folder()
    if folder is None:
        return set()
    return {os.path.join(folder, name) for name in os.listdir(folder)
            if name.startswith(prefix) and name.endswith(".dmp")}


if __name__ == "__main__":
    unittest.main()
