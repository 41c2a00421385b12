"""Start-up and shutdown of the real server process: the lines it prints and
logs in order, where its port comes from, a refused port, the scan switch,
the log folder, and ending by SIGTERM or SIGINT."""

import os
import re
import signal
import socket
import tempfile
import unittest

from method_table import METHOD_NAMES, NOT_SUPPORTED
from server_process import ServerProcess, free_port, port_is_free, start_serving

BUILD_DATE = r"[A-Z][a-z]{2} [ 1-3]\d \d{4}"


def _project_version():
    """The version the build file gives the project."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    with open(path) as f:
        return re.search(r"project\(TvRUVUrazar VERSION ([0-9.]+)", f.read()).group(1)


PROJECT_VERSION = _project_version()


class StartupLinesTest(unittest.TestCase):
    def test_lines_before_serving_come_in_order(self):
        with start_serving(["on", "", "extra"]) as server:
            port = server.port
            folder = server.folder + "/"
            expected = [
                "Hello Server! ",
                "argc: 5",
                "argv[0] " + server.executable,
                "argv[1] -Port=%d" % port,
                "argv[2] on",
                "argv[3] ",
                "argv[4] extra",
                "IRPC Port: %d" % port,
                "CurPath: " + folder,
                "LogConf: " + folder + "TvRUVUrazar.log",
                # The registry names the folder of the executable it runs from.
                "WorkPath: " + folder,
            ] + ["register method:" + name for name in METHOD_NAMES] + [
                # No line break follows: the next output continues the line.
                "RPC server init success: port %d" % port,
            ]
            self.assertEqual(server.stdout_lines(), expected)

            messages = server.log_messages()
            self.assertRegex(messages[0], "^TvRUVUrazar build: " + BUILD_DATE + "$")
            self.assertEqual(messages[1:4], ["TvRUVUrazar version: " + PROJECT_VERSION,
                                             "CurPath: " + folder,
                                             "Starting IRPC server port. %d" % port])

    def test_check_utf8_switch_is_logged_when_on(self):
        for value, logged in (("1", True), ("-1", True), ("0", False), ("abc", False)):
            with self.subTest(value=value):
                port = free_port()
                conf = "Port=%d\nCheckUTF8=%s\n" % (port, value)
                with start_serving(port=port, conf=conf) as server:
                    self.assertEqual("CheckUTF8" in server.log_messages(), logged)


class PortSourceTest(unittest.TestCase):
    """The port comes from argument 1 (after its first "="), else from the
    conf file beside argument 0, else 9000."""

    def serves_on(self, port, args=(), conf=None, **kwargs):
        with start_serving(args, port=port, conf=conf, **kwargs) as server:
            self.assertIn("IRPC Port: %d" % port, server.stdout_lines())
            reply = server.call("GetSealList", {"OESName": "Nobody"})
            self.assertEqual(reply[0]["StatusCode"], NOT_SUPPORTED)
            return server.terminate()

    def test_port_sources(self):
        argument_port, conf_port = free_port(), free_port()
        conf = "Port=%d\n" % conf_port
        cases = [
            ("argument_over_conf", ["-Port=%d" % argument_port], conf, argument_port),
            ("any_text_before_equals", ["x=%d" % argument_port], conf, argument_port),
            ("conf_without_arguments", [], conf, conf_port),
            ("empty_after_equals_leaves_conf", ["-Port="], conf, conf_port),
            ("no_equals_leaves_conf", ["%d" % argument_port], conf, conf_port),
            ("conf_with_scan_switch", ["123", "-ScanOES=Disable"], conf, conf_port),
        ]
        for name, args, conf_text, port in cases:
            with self.subTest(name):
                self.assertEqual(self.serves_on(port, args, conf_text), 0)

    def test_default_port_without_argument_or_conf(self):
        for conf in (None, "CheckUTF8=0\n", "Port=\n"):
            with self.subTest(conf=conf):
                if not port_is_free(9000):
                    self.skipTest("port 9000 is in use on this machine")
                self.assertEqual(self.serves_on(9000, conf=conf), 0)

    def test_program_without_folder_uses_working_folder_conf_and_own_folder(self):
        # Argument 0 without "/": the conf file is looked up relative to the
        # working folder, while CurPath is the executable's own folder.
        port = free_port()
        with tempfile.TemporaryDirectory(prefix="tvr_e2e_cwd_") as cwd:
            with open(os.path.join(cwd, "TvRUVUrazar.conf"), "w") as f:
                f.write("Port=%d\n" % port)
            with start_serving(port=port, argv0="TvRUVUrazar", cwd=cwd) as server:
                self.assertIn("CurPath: " + server.folder + "/", server.stdout_lines())
                self.assertTrue(os.path.exists(server.log_path()))


class RefusedPortTest(unittest.TestCase):
    """A port the server cannot use ends the process in order, with 1, and
    says why on standard error and in the log; standard output is what it
    always was."""

    def assert_refused_in_order(self, server, port_text, reason):
        self.assertEqual(server.wait_exit(), 1, server.stdout.text())
        output = server.stdout.text()
        self.assertTrue(
            output.endswith("register method:GetErrorMessage\n"
                            "RPC server init error: port %sServer ShutDown\n" % port_text),
            output)
        why = "cannot serve on port %s: %s" % (port_text, reason)
        self.assertEqual(server.stderr.text(), "TvRUVUrazar: " + why + "\n")
        self.assertIn(("ERROR", why), server.log_lines())
        messages = server.log_messages()
        self.assertEqual(messages[-3:], ["Signwrapper Unload All Lib", "Signwrapper Destroy End",
                                         "Shutdown IRPC server port. " + port_text])

    def test_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            with ServerProcess(["-Port=%d" % port]) as server:
                self.assert_refused_in_order(server, str(port),
                                             "bind: Address already in use")

    def test_port_texts_that_are_no_port(self):
        cases = [
            ("second_equals_kept", ["a=b=c"], None, "b=c"),
            ("zero", ["-Port=0"], None, "0"),
            ("too_large", ["-Port=65536"], None, "65536"),
            ("far_too_large", ["-Port=70000"], None, "70000"),
            ("letters", ["-Port=abc"], None, "abc"),
            ("trailing_letters", ["-Port=80x"], None, "80x"),
            ("from_conf", [], "Port=abc\n", "abc"),
        ]
        for name, args, conf, port_text in cases:
            with self.subTest(name):
                with ServerProcess(args, conf=conf) as server:
                    self.assert_refused_in_order(server, port_text,
                                                 "not a port number (1 to 65535)")
                    self.assertIn("IRPC Port: " + port_text, server.stdout_lines())


class HelpAndVersionTest(unittest.TestCase):
    """--help, -h and --version as argument 1 answer at once and end with 0,
    without serving; in a later position they keep that position's meaning."""

    def answer(self, args):
        with ServerProcess(args) as server:
            self.assertEqual(server.wait_exit(), 0, server.stdout.text())
            self.assertEqual(server.stderr.text(), "")
            self.assertFalse(os.path.exists(server.log_path()), "no log: nothing started")
            return server.stdout.text()

    def test_help(self):
        for args in (["--help"], ["-h"], ["--help", "-ScanOES=Disable", "logs"]):
            with self.subTest(args=args):
                output = self.answer(args)
                self.assertTrue(output.startswith(
                    "Usage: TvRUVUrazar [-Port=PORT] [-ScanOES=Disable] [LOG_FOLDER]\n"), output)
                self.assertNotIn("Hello Server!", output)

    def test_version(self):
        self.assertEqual(self.answer(["--version"]), "TvRUVUrazar %s\n" % PROJECT_VERSION)

    def test_later_positions_keep_their_meaning(self):
        # "--version" as argument 2 is a scan switch that leaves the scan on;
        # "--help" as argument 3 is the log folder.
        with start_serving(["--version", "--help"]) as server:
            self.assertIn("Hello Server! ", server.stdout_lines())
            self.assertIn("LogConf: --help/TvRUVUrazar.log", server.stdout_lines())
            self.assertEqual(server.terminate(), 0)


class SwitchesTest(unittest.TestCase):
    def test_scan_switch(self):
        cases = [("-ScanOES=Disable", True), ("-ScanOES=0", True),
                 ("-scanoes=disable", False), ("-ScanOES=Disable ", False), ("on", False)]
        for switch, scan_off in cases:
            with self.subTest(switch=switch):
                with start_serving([switch]) as server:
                    server.call("GetOESPlugins")
                    self.assertEqual("Disnable Scan OES Path" in server.log_messages(),
                                     scan_off)

    def test_log_folder_argument(self):
        with tempfile.TemporaryDirectory(prefix="tvr_e2e_log_") as log_folder:
            with start_serving(["on", log_folder]) as server:
                log_path = os.path.join(log_folder, "TvRUVUrazar.log")
                self.assertIn("LogConf: " + log_path, server.stdout_lines())
                self.assertEqual(server.terminate(), 0)
                self.assertFalse(os.path.exists(server.log_path()))
                with open(log_path) as f:
                    self.assertIn("Shutdown IRPC server port. %d" % server.port, f.read())


class StopSignalTest(unittest.TestCase):
    def test_stop_signals_end_in_order_with_exit_code_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                with start_serving() as server:
                    # An open keep-alive connection must not hold the end up.
                    with server.proxy() as proxy:
                        proxy.GetSealList({"OESName": "Nobody"})
                        self.assertEqual(server.terminate(sig), 0)
                    self.assertTrue(server.stdout.text().endswith("Server ShutDown\n"))
                    self.assertEqual(server.log_messages()[-1],
                                     "Shutdown IRPC server port. %d" % server.port)
                    self.assertEqual(server.stderr.text(), "")


if __name__ == "__main__":
    unittest.main()
