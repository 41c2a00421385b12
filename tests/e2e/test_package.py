"""The Debian package: CPack builds it once from the build folder and it
unpacks (dpkg -x) into a scratch root. The tests read its control fields,
its files and its binaries' hardening; run its maintainer scripts against a
private copy of the system folders; check its unit with systemd-analyze; and
start the unpacked server, which signs through the packaged provider."""

import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import xmlrpc.client

from server_process import build_setting, settings_of, start_serving

BUILD_DIR = os.environ.get("TVR_BUILD_DIR", "")
PROGRAM = "opt/tvruvurazar"
CONFIG = "etc/opt/tvruvurazar"
DOC = "usr/share/doc/tvruvurazar"
UNIT = "lib/systemd/system/tvruvurazar.service"
PROVIDER_FOLDER = "plugins/sealV4/SoftSeal"
# The settings, each in the configuration folder and linked from the place
# the server or the provider reads it.
SETTINGS = ["TvRUVUrazar.conf", PROVIDER_FOLDER + "/plugin.ini"]

package = {}


def setUpModule():
    if not BUILD_DIR:
        raise unittest.SkipTest("TVR_BUILD_DIR is not set")
    scratch = tempfile.mkdtemp(prefix="tvr_package_")
    package["scratch"] = scratch
    out = os.path.join(scratch, "out")
    done = subprocess.run(
        ["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out],
        capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    package["debs"] = glob.glob(os.path.join(out, "*.deb"))
    package["root"] = os.path.join(scratch, "root")
    package["control"] = os.path.join(scratch, "control")
    if len(package["debs"]) == 1:
        subprocess.run(["dpkg-deb", "-x", package["debs"][0], package["root"]], check=True,
                       timeout=60)
        subprocess.run(["dpkg-deb", "-e", package["debs"][0], package["control"]], check=True,
                       timeout=60)


def tearDownModule():
    shutil.rmtree(package.get("scratch", ""), True)


def settings_in(path):
    """key -> value of a key=value file; comment lines skipped."""
    with open(path) as f:
        return settings_of(f.read())


def root_path(relative):
    return os.path.join(package["root"], relative)


def control_field(field):
    return subprocess.run(["dpkg-deb", "-f", package["debs"][0], field], capture_output=True,
                          text=True, check=True).stdout.rstrip("\n")


def readelf(option, relative):
    return subprocess.run(["readelf", "-W", option, root_path(relative)], capture_output=True,
                          text=True, check=True).stdout


class PackageContentsTest(unittest.TestCase):
    def test_one_package_with_its_name_and_dependencies(self):
        self.assertEqual(len(package["debs"]), 1, package["debs"])
        self.assertRegex(os.path.basename(package["debs"][0]),
                         r"^tvruvurazar_[0-9.]+_[a-z0-9]+\.deb$")
        self.assertEqual(control_field("Package"), "tvruvurazar")
        depends = [d.strip().split()[0] for d in control_field("Depends").split(",")]
        # Found by dpkg-shlibdeps in the server and the provider.
        for name in ("libssl3", "libpng16-16", "liblog4cpp5v5", "libjsoncpp25",
                     "libmicrohttpd12", "systemd"):
            self.assertIn(name, depends)
        # Only the client needs Python.
        self.assertNotIn("python3", depends)
        self.assertIn("python3", [r.strip().split()[0]
                                  for r in control_field("Recommends").split(",")])

    def test_long_description_follows_the_summary(self):
        summary, *body = control_field("Description").split("\n")
        self.assertIn("XML-RPC", summary)
        self.assertGreaterEqual(len(body), 5, body)
        # Continuation lines start with a space; an empty line is " .".
        for line in body:
            self.assertRegex(line, r"^ (\S.*|\.)$")
        self.assertIn(" .", body)
        self.assertTrue(any("reference software seal provider" in line for line in body), body)

    def test_unpacks_into_the_program_configuration_unit_and_doc_folders(self):
        executables = [PROGRAM + "/TvRUVUrazar", PROGRAM + "/TvRUVUrazar-host",
                       PROGRAM + "/tools/oes-call"]
        files = executables + [
            PROGRAM + "/README.md",
            PROGRAM + "/" + PROVIDER_FOLDER + "/libSoftSeal.so",
            UNIT,
            DOC + "/copyright",
            DOC + "/changelog.Debian.gz",
        ] + [CONFIG + "/" + name for name in SETTINGS]
        links = [PROGRAM + "/" + name for name in SETTINGS]
        for relative in files:
            self.assertTrue(os.path.isfile(root_path(relative)), relative)
            self.assertFalse(os.path.islink(root_path(relative)), relative)
        for relative in executables:
            self.assertTrue(os.access(root_path(relative), os.X_OK), relative)
        self.assertTrue(os.path.isdir(root_path(PROGRAM + "/plugins/seal")))
        # Nothing of the seal store, a log or a PIN is shipped.
        shipped = [os.path.relpath(os.path.join(d, f), package["root"])
                   for d, _, names in os.walk(package["root"]) for f in names]
        self.assertEqual(sorted(shipped), sorted(files + links))

    def test_program_folder_links_each_setting_to_its_configuration_file(self):
        for name in SETTINGS:
            with self.subTest(name):
                link = root_path(PROGRAM + "/" + name)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.readlink(link), "/" + CONFIG + "/" + name)

    def test_settings_are_the_conffiles_and_name_what_is_shipped(self):
        with open(os.path.join(package["control"], "conffiles")) as f:
            listed = f.read().split()
        self.assertEqual(sorted(listed), sorted("/" + CONFIG + "/" + name for name in SETTINGS))

        ini = settings_in(root_path(CONFIG + "/" + PROVIDER_FOLDER + "/plugin.ini"))
        library = root_path(PROGRAM + "/" + PROVIDER_FOLDER + "/" + ini["PluinLib1"])
        self.assertTrue(os.path.isfile(library), library)
        # No PIN ships with the package; the store is the service's state folder.
        self.assertNotIn("DemoPIN", ini)
        self.assertTrue(ini["SealStore"].startswith("/var/lib/tvruvurazar/"))
        # One call at a time until postinst writes the machine's count.
        self.assertEqual(ini["ParallelCalls"], "1")
        self.assertEqual(settings_in(root_path(CONFIG + "/TvRUVUrazar.conf"))["Port"], "9000")

    def test_copyright_is_machine_readable_and_names_the_project(self):
        with open(root_path(DOC + "/copyright")) as f:
            text = f.read()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        header = settings_of_paragraph(paragraphs[0])
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "TvRUVUrazar")
        files = settings_of_paragraph(paragraphs[1])
        self.assertEqual(files["Files"], "*")
        self.assertIn("TvRUVUrazar", files["Copyright"])
        self.assertTrue(files["License"])
        self.assertIn("All rights reserved", text)

    def test_changelog_is_compressed_reproducibly_for_the_package_version(self):
        path = root_path(DOC + "/changelog.Debian.gz")
        with open(path, "rb") as f:
            head = f.read(10)
        # gzip -n: no file name (flags byte) and no time stamp (bytes 4-7).
        self.assertEqual(head[:2], b"\x1f\x8b")
        self.assertEqual(head[3], 0, "a file name is stored")
        self.assertEqual(head[4:8], b"\0\0\0\0", "a time stamp is stored")
        entries = subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", "Version"],
                                 input=subprocess.run(["gzip", "-dc", path], capture_output=True,
                                                      check=True).stdout,
                                 capture_output=True, check=True).stdout.decode().strip()
        self.assertEqual(entries, control_field("Version"))

    def test_unit_runs_the_shipped_server_unprivileged_with_its_log_folder(self):
        unit = settings_in(root_path(UNIT))
        command = shlex.split(unit["ExecStart"])
        self.assertTrue(os.access(root_path(command[0].lstrip("/")), os.X_OK), command[0])
        # Argument 1 empty (the conf file names the port), argument 3 the log folder.
        self.assertEqual(command[1:], ["-Port=", "-ScanOES=Enable", "/var/log/tvruvurazar"])
        # systemctl reload: SIGHUP reopens the log and rereads the settings.
        self.assertEqual(unit["ExecReload"], "/bin/kill -HUP $MAINPID")
        self.assertEqual(unit["DynamicUser"], "yes")
        self.assertEqual(unit["LogsDirectory"], "tvruvurazar")
        self.assertEqual(unit["StateDirectory"], "tvruvurazar")
        # The quarantine record, where an administrator's listing finds it.
        self.assertEqual(unit["RuntimeDirectory"], "tvruvurazar")
        self.assertEqual(settings_in(root_path(CONFIG + "/TvRUVUrazar.conf"))
                         ["QuarantineRecordFolder"], "/run/tvruvurazar")
        for setting in ("NoNewPrivileges", "ProtectSystem", "ProtectHome", "PrivateTmp",
                        "PrivateDevices", "RestrictAddressFamilies", "CapabilityBoundingSet"):
            self.assertIn(setting, unit)

    def test_unit_takes_the_demo_pin_as_a_credential_the_package_does_not_ship(self):
        unit = settings_in(root_path(UNIT))
        self.assertEqual(unit["LoadCredential"], "demo-pin:/" + CONFIG + "/demo-pin")
        self.assertFalse(os.path.lexists(root_path(CONFIG + "/demo-pin")))


def settings_of_paragraph(paragraph):
    """field -> first-line value of one paragraph of a Debian control-style file."""
    fields = {}
    for line in paragraph.splitlines():
        if line and not line[0].isspace() and ":" in line:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


class HardeningTest(unittest.TestCase):
    """What the build's hardening leaves in the packaged binaries."""

    BINARIES = [PROGRAM + "/TvRUVUrazar", PROGRAM + "/TvRUVUrazar-host",
                PROGRAM + "/" + PROVIDER_FOLDER + "/libSoftSeal.so"]

    @classmethod
    def setUpClass(cls):
        if build_setting("TVR_HARDEN") in ("OFF", "0", "NO", "FALSE"):
            raise unittest.SkipTest("the build was configured with TVR_HARDEN=OFF")

    def test_binaries_bind_at_start_up_with_read_only_relocations(self):
        for relative in self.BINARIES:
            with self.subTest(relative):
                dynamic = readelf("-d", relative)
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
                self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bNOW\b")
                self.assertIn("GNU_RELRO", readelf("-l", relative))

    def test_server_is_a_position_independent_executable(self):
        server = PROGRAM + "/TvRUVUrazar"
        self.assertRegex(readelf("-d", server), r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")
        self.assertRegex(readelf("-h", server), r"Type:\s+DYN ")

    def test_server_has_the_stack_protector_and_fortified_calls(self):
        symbols = re.findall(r"\s(\S+)@", readelf("--dyn-syms", PROGRAM + "/TvRUVUrazar"))
        self.assertIn("__stack_chk_fail", symbols)
        optimised = build_setting("CMAKE_BUILD_TYPE") in ("Release", "RelWithDebInfo",
                                                          "MinSizeRel")
        sanitized = build_setting("TVR_SANITIZE") == "ON"
        if optimised and not sanitized:
            fortified = [s for s in symbols if s.endswith("_chk") and s != "__stack_chk_fail"]
            self.assertTrue(fortified, "no fortified C library call (_FORTIFY_SOURCE)")


# A system as the maintainer scripts find it: the package's settings folder
# with the administrator's PIN file, the link `systemctl enable` made, the
# service's logs and seal store as DynamicUser= lays them out.
SYSTEM_FOLDERS = ["/etc", "/run", "/var/log", "/var/lib"]
INSTALLED_SYSTEM = """
mkdir -p /etc/opt/tvruvurazar/plugins/sealV4/SoftSeal /etc/systemd/system/multi-user.target.wants
echo 123456 > /etc/opt/tvruvurazar/demo-pin
ln -s /lib/systemd/system/tvruvurazar.service \
  /etc/systemd/system/multi-user.target.wants/tvruvurazar.service
mkdir -p /var/log/private/tvruvurazar /var/lib/private/tvruvurazar/seals/SEAL-1
echo log > /var/log/private/tvruvurazar/TvRUVUrazar.log
ln -s private/tvruvurazar /var/log/tvruvurazar
echo key > /var/lib/private/tvruvurazar/seals/SEAL-1/private_key.pem
ln -s private/tvruvurazar /var/lib/tvruvurazar
"""
# What purging removes of it; everything else stays.
PURGED = ["/etc/opt/tvruvurazar", "/etc/systemd/system/multi-user.target.wants/tvruvurazar.service",
          "/var/log/tvruvurazar", "/var/log/private/tvruvurazar"]
RELOAD = "systemctl --system daemon-reload"


class MaintainerScriptsTest(unittest.TestCase):
    """Each script runs in a private mount namespace where /etc, /run,
    /var/log and /var/lib are empty memory file systems laid out as an
    installed system, with systemctl and deb-systemd-invoke replaced by
    commands that record their arguments."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("unshare") is None:
            raise unittest.SkipTest("unshare is not installed")
        cls.namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            cls.namespace.append("--map-root-user")
        probe = subprocess.run(cls.namespace + ["mount", "-t", "tmpfs", "tmpfs", "/run"],
                               capture_output=True, text=True, timeout=30)
        if probe.returncode != 0:
            raise unittest.SkipTest("no private mount namespace here: " + probe.stderr.strip())

    def test_scripts_are_shipped_executable(self):
        for name in ("postinst", "prerm", "postrm"):
            with self.subTest(name):
                path = os.path.join(package["control"], name)
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o755)
                with open(path) as f:
                    self.assertEqual(f.readline().strip(), "#!/bin/sh")

    def run_script(self, name, args, systemd_running=True, invoke_helper=True, more_setup="",
                   after=""):
        """(exit code, recorded commands, {path: (mode, size)} of what is
        left below the system folders) after the package's script `name` ran
        with `args`. more_setup: shell lines run after the installed system
        is laid out; after: silent shell lines run after the script."""
        work = tempfile.mkdtemp(prefix="tvr_maint_")
        self.addCleanup(shutil.rmtree, work, True)
        fake_bin = os.path.join(work, "bin")
        os.mkdir(fake_bin)
        calls = os.path.join(work, "calls")
        fakes = ["systemctl"] + (["deb-systemd-invoke"] if invoke_helper else [])
        for fake in fakes:
            with open(os.path.join(fake_bin, fake), "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> %s\n' % (fake, shlex.quote(calls)))
            os.chmod(os.path.join(fake_bin, fake), 0o755)
        for tool in ("rm", "rmdir", "install", "chmod", "nproc", "sed"):
            os.symlink(shutil.which(tool), os.path.join(fake_bin, tool))
        running = "mkdir -p /run/systemd/system" if systemd_running else ""
        inner = "\n".join(
            ["set -e"] + ["mount -t tmpfs tmpfs " + folder for folder in SYSTEM_FOLDERS]
            + [INSTALLED_SYSTEM, more_setup, running, "set +e",
               "PATH=%s %s %s" % (shlex.quote(fake_bin),
                                  shlex.quote(os.path.join(package["control"], name)),
                                  " ".join(shlex.quote(a) for a in args)),
               "echo exit=$?", after,
               "find %s -mindepth 1 ! -path '/run/*' -printf '%%p\\t%%m\\t%%s\\n'"
               % " ".join(SYSTEM_FOLDERS)])
        done = subprocess.run(self.namespace + ["/bin/sh", "-c", inner], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        code = int(lines[0].removeprefix("exit="))
        recorded = []
        if os.path.exists(calls):
            with open(calls) as f:
                recorded = f.read().splitlines()
        left = {}
        for line in lines[1:]:
            path, mode, size = line.split("\t")
            left[path] = (mode, int(size))
        return code, recorded, left

    def installed_paths(self):
        _, _, left = self.run_script("prerm", ["upgrade", "0.1.0"], systemd_running=False)
        return set(left)

    def test_each_action_calls_systemd_as_a_debian_package_does(self):
        restart = "deb-systemd-invoke try-restart tvruvurazar.service"
        cases = [
            ("first installation: only a reload", "postinst", ["configure", ""], True, True,
             [RELOAD]),
            ("upgrade: restarted if running", "postinst", ["configure", "0.0.9"], True, True,
             [RELOAD, restart]),
            ("upgrade without deb-systemd-invoke", "postinst", ["configure", "0.0.9"], True,
             False, [RELOAD, "systemctl try-restart tvruvurazar.service"]),
            ("upgrade without systemd", "postinst", ["configure", "0.0.9"], False, True, []),
            ("removal stops it", "prerm", ["remove"], True, True,
             ["deb-systemd-invoke stop tvruvurazar.service"]),
            ("removal without systemd", "prerm", ["remove"], False, True, []),
            ("upgrade keeps it running", "prerm", ["upgrade", "0.1.1"], True, True, []),
            ("removed: reload", "postrm", ["remove"], True, True, [RELOAD]),
            ("purged: reload", "postrm", ["purge"], True, True, [RELOAD]),
            ("purged without systemd", "postrm", ["purge"], False, True, []),
        ]
        for title, script, args, systemd_running, invoke_helper, expected in cases:
            with self.subTest(title):
                code, recorded, _ = self.run_script(script, args, systemd_running, invoke_helper)
                self.assertEqual(code, 0)
                self.assertEqual(recorded, expected)

    def test_purge_removes_what_the_service_left_but_keeps_the_seal_store(self):
        installed = self.installed_paths()
        self.assertIn("/etc/opt/tvruvurazar/demo-pin", installed)
        kept_after_purge = {p for p in installed
                            if not any(p == gone or p.startswith(gone + "/") for gone in PURGED)}
        for title, args, systemd_running, expected in [
            ("remove keeps everything", ["remove"], True, installed),
            ("purge", ["purge"], True, kept_after_purge),
            ("purge without systemd", ["purge"], False, kept_after_purge),
        ]:
            with self.subTest(title):
                _, _, left = self.run_script("postrm", args, systemd_running)
                self.assertEqual(set(left), expected)
        self.assertIn("/var/lib/private/tvruvurazar/seals/SEAL-1/private_key.pem",
                      kept_after_purge)
        self.assertIn("/var/lib/tvruvurazar", kept_after_purge)

    def test_configure_creates_an_empty_root_only_pin_file_and_keeps_a_written_one(self):
        pin_file = "/etc/opt/tvruvurazar/demo-pin"
        for title, setup, expected in [
            ("missing: created empty", "rm " + pin_file, ("600", 0)),
            ("written by the administrator: kept, made root-only", "",
             ("600", len("123456\n"))),
        ]:
            for args in (["configure", ""], ["configure", "0.0.9"]):
                with self.subTest(title, args=args):
                    code, _, left = self.run_script("postinst", args, more_setup=setup)
                    self.assertEqual(code, 0)
                    self.assertEqual(left[pin_file], expected)

    def test_first_configure_writes_the_cores_into_plugin_ini_and_an_upgrade_keeps_it(self):
        ini = "/etc/opt/tvruvurazar/plugins/sealV4/SoftSeal/plugin.ini"
        shipped = root_path(CONFIG + "/" + PROVIDER_FOLDER + "/plugin.ini")
        cores = str(min(len(os.sched_getaffinity(0)), 16))
        for title, args, setup_line, expected in [
            ("first installation: this machine's cores", ["configure", ""], "", cores),
            ("upgrade: kept as shipped", ["configure", "0.0.9"], "", "1"),
            ("first installation over an administrator's value: kept", ["configure", ""],
             "sed -i s/^ParallelCalls=1$/ParallelCalls=3/ " + ini, "3"),
        ]:
            with self.subTest(title):
                result = os.path.join(tempfile.mkdtemp(prefix="tvr_ini_"), "plugin.ini")
                self.addCleanup(shutil.rmtree, os.path.dirname(result), True)
                code, _, left = self.run_script(
                    "postinst", args, more_setup="cp %s %s\n%s" % (shlex.quote(shipped), ini,
                                                                     setup_line),
                    after="cp %s %s" % (ini, shlex.quote(result)))
                self.assertEqual(code, 0)
                self.assertEqual(settings_in(result)["ParallelCalls"], expected)
                # Everything else as shipped, the file's mode too.
                with open(shipped) as f, open(result) as g:
                    self.assertEqual(
                        [l for l in f.read().splitlines() if not l.startswith("ParallelCalls=")],
                        [l for l in g.read().splitlines() if not l.startswith("ParallelCalls=")])
                self.assertEqual(left[ini][0], "644")

    def test_purge_keeps_a_settings_folder_holding_other_files(self):
        # dpkg has removed the conffiles by then; an administrator's own file stays.
        _, _, left = self.run_script("postrm", ["purge"],
                                     more_setup="echo note > /etc/opt/tvruvurazar/notes")
        self.assertIn("/etc/opt/tvruvurazar/notes", left)
        self.assertNotIn("/etc/opt/tvruvurazar/demo-pin", left)
        self.assertNotIn("/etc/opt/tvruvurazar/plugins", left)


def readme_drop_in():
    """The README's example drop-in for `systemctl edit tvruvurazar`."""
    with open(os.path.join(os.environ["TVR_SOURCE_DIR"], "README.md")) as f:
        blocks = re.findall(r"```ini\n(.*?)```", f.read(), re.S)
    [drop_in] = [block for block in blocks if "DeviceAllow=" in block]
    return drop_in


class UnitVerifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("systemd-analyze") is None:
            raise unittest.SkipTest("systemd-analyze is not installed")
        if not any(os.path.exists(d + "/sysinit.target")
                   for d in ("/lib/systemd/system", "/usr/lib/systemd/system")):
            raise unittest.SkipTest(
                "systemd's own units are not installed: verify has nothing to start from")

    def test_systemd_analyze_verify_accepts_the_unit_and_the_readme_drop_in(self):
        for title, drop_in in [("the unit", None), ("with the device drop-in", readme_drop_in())]:
            with self.subTest(title):
                code, output, work = self.verify(drop_in)
                self.assertEqual(code, 0, output)
                # Nothing said about the unit or its drop-in.
                self.assertNotIn(work, output)

    def verify(self, drop_in):
        """(exit code, output, folder of the checked files) of systemd-analyze
        verify on a copy of the unit whose program folder is the unpacked
        one, so the commands it names must be in the package; `drop_in` is
        the text of a drop-in beside it, or None."""
        work = tempfile.mkdtemp(prefix="tvr_unit_")
        self.addCleanup(shutil.rmtree, work, True)
        with open(root_path(UNIT)) as f:
            text = f.read()
        self.assertIn("/" + PROGRAM + "/", text)
        name = os.path.basename(UNIT)
        copy = os.path.join(work, name)
        with open(copy, "w") as f:
            f.write(text.replace("/" + PROGRAM + "/", root_path(PROGRAM) + "/"))
        if drop_in is not None:
            os.mkdir(os.path.join(work, name + ".d"))
            with open(os.path.join(work, name + ".d", "override.conf"), "w") as f:
                f.write(drop_in)
        done = subprocess.run(["systemd-analyze", "verify", copy], capture_output=True, text=True,
                              timeout=120)
        return done.returncode, done.stdout + done.stderr, work


class PackagedServerTest(unittest.TestCase):
    def setUp(self):
        # A copy, so the test's log and seals stay out of the unpacked tree
        # that other tests read; the settings links are pointed at a copy of
        # the configuration folder instead of /etc.
        work = tempfile.mkdtemp(prefix="tvr_packaged_")
        self.addCleanup(shutil.rmtree, work, True)
        self.program = os.path.join(work, "program")
        self.config = os.path.join(work, "config")
        shutil.copytree(root_path(PROGRAM), self.program, symlinks=True)
        shutil.copytree(root_path(CONFIG), self.config)
        for name in SETTINGS:
            link = os.path.join(self.program, name)
            target = os.readlink(link)
            self.assertTrue(target.startswith("/" + CONFIG + "/"), target)
            os.remove(link)
            os.symlink(os.path.join(self.config, os.path.relpath(target, "/" + CONFIG)), link)
        self.logs = os.path.join(work, "logs")
        os.mkdir(self.logs)
        self.store = os.path.join(work, "seals")

    def give_demo_pin(self, pin):
        """The packaged plugin.ini with the store moved into the scratch
        folder, and the demo PIN as the service receives it: a credential
        file. Returns the server's environment."""
        ini = os.path.join(self.config, PROVIDER_FOLDER, "plugin.ini")
        with open(ini) as f:
            lines = [line for line in f.read().splitlines() if not line.startswith("SealStore=")]
        with open(ini, "w") as f:
            f.write("\n".join(lines + ["SealStore=" + self.store]) + "\n")
        credentials = os.path.join(os.path.dirname(self.store), "credentials")
        os.mkdir(credentials, 0o700)
        with open(os.open(os.path.join(credentials, "demo-pin"), os.O_WRONLY | os.O_CREAT, 0o600),
                  "w") as f:
            f.write(pin + "\n")
        return dict(os.environ, CREDENTIALS_DIRECTORY=credentials)

    def test_unpacked_server_loads_the_packaged_provider(self):
        with start_serving(["-ScanOES=Enable", self.logs], folder=self.program) as server:
            [plugins] = server.call("GetOESPlugins")
            self.assertEqual(json.loads(plugins.data), {"0": "Default", "1": "SoftSeal"})
            [info] = server.call("GetOESInfo")
            self.assertEqual([json.loads(text)["OESName"] for text in info], ["SoftSeal"])
            self.assertTrue(os.path.isfile(os.path.join(self.logs, "TvRUVUrazar.log")))

    def test_unpacked_server_reads_its_settings_through_the_link(self):
        with open(os.path.join(self.config, "TvRUVUrazar.conf"), "a") as f:
            f.write("LogLevel=from-the-link\n")
        with start_serving(["-ScanOES=Enable", self.logs], folder=self.program):
            pass
        with open(os.path.join(self.logs, "TvRUVUrazar.log")) as f:
            self.assertIn("LogLevel from-the-link is no level", f.read())

    def test_unpacked_server_signs_with_the_packaged_provider(self):
        pin = "604913"
        environment = self.give_demo_pin(pin)
        # The provider signs whatever 32-byte digest it is given.
        digest = hashlib.sha256(b"a document").digest()
        with start_serving(["-ScanOES=Enable", self.logs], folder=self.program,
                           environment=environment) as server:
            server.call("GetOESPlugins")
            provider = {"OESName": "SoftSeal"}
            opened = server.call("OpenSession", provider)
            self.assertEqual(opened["StatusCode"], 0, opened)
            session = dict(provider, Session=opened["Session"])
            login = server.call("Login", dict(session, PassWord=pin))
            self.assertEqual(login["StatusCode"], 0, login)
            [listed, seal_ids] = server.call("GetSealList", session)
            self.assertEqual(listed["StatusCode"], 0, listed)
            [seal_id] = seal_ids
            signed = server.call("Sign", dict(
                session, SealID=xmlrpc.client.Binary(seal_id.encode()),
                DigestData=xmlrpc.client.Binary(digest)))
            self.assertEqual(signed["StatusCode"], 0, signed)
            signature = signed["SignatureValue"]
            verified = server.call("Verify", dict(
                session, DigestData=xmlrpc.client.Binary(digest), SignatureValue=signature))
            self.assertEqual(verified["StatusCode"], 0, verified)
            refused = server.call("Verify", dict(
                session, DigestData=xmlrpc.client.Binary(bytes(32)), SignatureValue=signature))
            self.assertNotEqual(refused["StatusCode"], 0, refused)
        self.assertIn(seal_id.encode(), signature.data)
        # The seal was made in the configured store, its key readable by the owner only.
        key = os.path.join(self.store, "seals", seal_id, "private_key.pem")
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
