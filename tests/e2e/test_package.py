"""The Debian package: CPack builds it from the build folder, it unpacks
(dpkg -x) into a scratch root with the program folder, the settings and the
systemd unit where they belong, the unit and the settings name files that are
in the package, and the unpacked server loads the packaged provider."""

import glob
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

from server_process import start_serving

BUILD_DIR = os.environ.get("TVR_BUILD_DIR", "")
PROGRAM = "opt/tvruvurazar"
UNIT = "lib/systemd/system/tvruvurazar.service"
PROVIDER_FOLDER = PROGRAM + "/plugins/sealV4/SoftSeal"


def settings_of(path):
    """key -> value of a key=value file; comment lines skipped."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, _, value = line.partition("=")
                values.setdefault(key, value)
    return values


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("TVR_BUILD_DIR is not set")
        cls.scratch = tempfile.mkdtemp(prefix="tvr_package_")
        out = os.path.join(cls.scratch, "out")
        done = subprocess.run(
            ["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
             "-B", out],
            capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            shutil.rmtree(cls.scratch, True)
            raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
        cls.debs = glob.glob(os.path.join(out, "*.deb"))
        cls.root = os.path.join(cls.scratch, "root")
        if len(cls.debs) == 1:
            subprocess.run(["dpkg", "-x", cls.debs[0], cls.root], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def control(self, field):
        return subprocess.run(["dpkg-deb", "-f", self.debs[0], field], capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_one_package_with_its_name_and_library_dependencies(self):
        self.assertEqual(len(self.debs), 1, self.debs)
        self.assertRegex(os.path.basename(self.debs[0]), r"^tvruvurazar_[0-9.]+_[a-z0-9]+\.deb$")
        self.assertEqual(self.control("Package"), "tvruvurazar")
        depends = self.control("Depends")
        # Found by dpkg-shlibdeps in the server and the provider.
        for package in ("python3", "libssl3", "libpng16-16", "liblog4cpp5v5", "libjsoncpp25",
                        "libmicrohttpd12"):
            self.assertIn(package, depends)

    def test_unpacks_into_the_program_folder_and_the_unit_folder(self):
        executables = [PROGRAM + "/TvRUVUrazar", PROGRAM + "/tools/oes-call"]
        files = executables + [
            PROGRAM + "/TvRUVUrazar.conf",
            PROGRAM + "/README.md",
            PROVIDER_FOLDER + "/libSoftSeal.so",
            PROVIDER_FOLDER + "/plugin.ini",
            UNIT,
        ]
        for relative in files:
            self.assertTrue(os.path.isfile(self.path(relative)), relative)
        for relative in executables:
            self.assertTrue(os.access(self.path(relative), os.X_OK), relative)
        self.assertTrue(os.path.isdir(self.path(PROGRAM + "/plugins/seal")))
        # Nothing of the seal store or a log is shipped.
        shipped = [os.path.relpath(os.path.join(d, f), self.root)
                   for d, _, names in os.walk(self.root) for f in names]
        self.assertEqual(sorted(shipped), sorted(files))

    def test_settings_are_conffiles_and_name_what_is_shipped(self):
        conffiles = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.debs[0]],
                                   capture_output=True, check=True).stdout
        self.assertIn(b"conffiles", subprocess.run(
            ["tar", "-t"], input=conffiles, capture_output=True, check=True).stdout)
        listed = subprocess.run(["tar", "-xO", "./conffiles"], input=conffiles,
                                capture_output=True, check=True).stdout.decode().split()
        self.assertEqual(sorted(listed), ["/" + PROGRAM + "/TvRUVUrazar.conf",
                                          "/" + PROVIDER_FOLDER + "/plugin.ini"])

        ini = settings_of(self.path(PROVIDER_FOLDER + "/plugin.ini"))
        self.assertTrue(os.path.isfile(self.path(PROVIDER_FOLDER + "/" + ini["PluinLib1"])))
        # No PIN ships with the package; the store is the service's state folder.
        self.assertNotIn("DemoPIN", ini)
        self.assertTrue(ini["SealStore"].startswith("/var/lib/tvruvurazar/"))
        self.assertEqual(settings_of(self.path(PROGRAM + "/TvRUVUrazar.conf"))["Port"], "9000")

    def test_unit_runs_the_shipped_server_unprivileged_with_its_log_folder(self):
        unit = settings_of(self.path(UNIT))
        command = shlex.split(unit["ExecStart"])
        self.assertTrue(os.access(self.path(command[0].lstrip("/")), os.X_OK), command[0])
        # Argument 1 empty (the conf file names the port), argument 3 the log folder.
        self.assertEqual(command[1:], ["-Port=", "-ScanOES=Enable", "/var/log/tvruvurazar"])
        # systemctl reload: SIGHUP reopens the log and rereads the settings.
        self.assertEqual(unit["ExecReload"], "/bin/kill -HUP $MAINPID")
        self.assertEqual(unit["DynamicUser"], "yes")
        self.assertEqual(unit["LogsDirectory"], "tvruvurazar")
        self.assertEqual(unit["StateDirectory"], "tvruvurazar")
        for setting in ("NoNewPrivileges", "ProtectSystem", "ProtectHome", "PrivateTmp",
                        "PrivateDevices", "RestrictAddressFamilies", "CapabilityBoundingSet"):
            self.assertIn(setting, unit)

    def test_unpacked_server_loads_the_packaged_provider(self):
        # A copy, so the test's log and the server's files stay out of the
        # unpacked tree that other tests read.
        program = os.path.join(self.scratch, "program")
        shutil.copytree(self.path(PROGRAM), program)
        self.addCleanup(shutil.rmtree, program, True)
        logs = os.path.join(self.scratch, "logs")
        os.mkdir(logs)
        with start_serving(["-ScanOES=Enable", logs], folder=program) as server:
            [plugins] = server.call("GetOESPlugins")
            self.assertEqual(json.loads(plugins.data), {"0": "Default", "1": "SoftSeal"})
            [info] = server.call("GetOESInfo")
            self.assertEqual([json.loads(text)["OESName"] for text in info], ["SoftSeal"])
            self.assertTrue(os.path.isfile(os.path.join(logs, "TvRUVUrazar.log")))


if __name__ == "__main__":
    unittest.main()
