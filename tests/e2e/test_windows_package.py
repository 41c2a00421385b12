"""The Windows package of a Windows build (TVR_BUILD_DIR holding
TvRUVUrazar.exe; skipped for any other build): scripts/package-windows makes
the zip and the installer once into a scratch folder. The tests read the
zip's files and binaries, then run the installer silently under Wine in a
Wine prefix of their own: the installed folder, its Add/Remove Programs
entry, the Windows service it registers and starts, which serves and stops
in order on the service manager's request, and the uninstaller."""

import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import xmlrpc.client
import zipfile

from server_process import build_setting, free_port, settings_of

BUILD_DIR = os.environ.get("TVR_BUILD_DIR", "")
SOURCE_DIR = (os.environ.get("TVR_SOURCE_DIR") or
              os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOP = "TvRUVUrazar/"
PROVIDER_FOLDER = "plugins/sealV4/SoftSeal/"
# Every file of the program folder but the provider library, whose name
# plugin.ini gives.
FILES = ["TvRUVUrazar.exe", "TvRUVUrazar-host.exe", "TvRUVUrazar.conf", "README.md",
         PROVIDER_FOLDER + "plugin.ini", "tools/oes-call", "tools/oes-call.txt"]
SERVICE = "TvRUVUrazar"
# Program Files of 32-bit Windows (a 32-bit prefix); the service's command
# must quote its blank.
DEFAULT_FOLDER = r"C:\Program Files\TvRUVUrazar"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TvRUVUrazar"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\TvRUVUrazar"
# Under Wine a cold prefix, an installer and a service start take seconds each.
WINE_SECONDS = 180
SERVE_SECONDS = 60

package = {}


def setUpModule():
    if not BUILD_DIR or not os.path.isfile(os.path.join(BUILD_DIR, "TvRUVUrazar.exe")):
        raise unittest.SkipTest("TVR_BUILD_DIR is not a Windows build")
    scratch = tempfile.mkdtemp(prefix="tvr_winpkg_")
    package["scratch"] = scratch
    done = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package-windows"), BUILD_DIR,
                           scratch], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError("package-windows failed:\n" + done.stdout + done.stderr)
    package["printed"] = done.stdout.split()
    package["zip"], package["installer"] = package["printed"]


def tearDownModule():
    shutil.rmtree(package.get("scratch", ""), True)


def pe_header(data):
    """(machine, characteristics, subsystem, section names) of a PE file."""
    offset = struct.unpack_from("<I", data, 0x3c)[0]
    if data[:2] != b"MZ" or data[offset:offset + 4] != b"PE\0\0":
        raise AssertionError("not a PE file")
    (machine, sections, _, symbol_table, symbol_count, optional_size,
     characteristics) = struct.unpack_from("<HHIIIHH", data, offset + 4)
    optional = offset + 24
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    table = optional + optional_size
    strings = symbol_table + 18 * symbol_count
    names = []
    for index in range(sections):
        raw = data[table + 40 * index:table + 40 * index + 8].rstrip(b"\0").decode()
        # Long names stand in the string table ("/4" is its offset 4).
        if raw.startswith("/"):
            start = strings + int(raw[1:])
            raw = data[start:data.index(b"\0", start)].decode()
        names.append(raw)
    return machine, characteristics, subsystem, names


def zip_entries():
    with zipfile.ZipFile(package["zip"]) as archive:
        return archive.namelist()


def zip_text(name):
    with zipfile.ZipFile(package["zip"]) as archive:
        return archive.read(TOP + name).decode()


def zip_library_name():
    return settings_of(zip_text(PROVIDER_FOLDER + "plugin.ini"))["PluinLib1"]


class PackageFilesTest(unittest.TestCase):
    def test_outputs_are_named_with_the_project_version(self):
        version = build_setting("CMAKE_PROJECT_VERSION")
        self.assertRegex(version, r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual([os.path.basename(path) for path in package["printed"]],
                         ["TvRUVUrazar-%s-win32.zip" % version,
                          "TvRUVUrazar-%s-win32-setup.exe" % version])
        for path in package["printed"]:
            self.assertTrue(os.path.isfile(path), path)

    def test_zip_holds_the_program_folder_and_nothing_else(self):
        library = zip_library_name()
        self.assertRegex(library, r"^[^/\\]+\.dll$")
        entries = zip_entries()
        files = sorted(name[len(TOP):] for name in entries if not name.endswith("/"))
        self.assertEqual(files, sorted(FILES + [PROVIDER_FOLDER + library]))
        self.assertTrue(all(name.startswith(TOP) for name in entries), entries)
        # The empty folder for providers of the older generations.
        self.assertIn(TOP + "plugins/seal/", entries)

    def test_binaries_are_stripped_32_bit_windows_programs_and_a_dll(self):
        image_file_dll = 0x2000
        kinds = {"TvRUVUrazar.exe": False, "TvRUVUrazar-host.exe": False,
                 PROVIDER_FOLDER + zip_library_name(): True}
        with zipfile.ZipFile(package["zip"]) as archive:
            for name, is_dll in kinds.items():
                with self.subTest(name):
                    machine, characteristics, subsystem, sections = pe_header(
                        archive.read(TOP + name))
                    self.assertEqual(machine, 0x14c)  # i386
                    self.assertEqual(bool(characteristics & image_file_dll), is_dll)
                    if not is_dll:
                        self.assertEqual(subsystem, 2)  # windowed: opens no console
                    self.assertIn(".text", sections)
                    self.assertFalse([s for s in sections if s.startswith(".debug")], sections)

    def test_settings_name_the_default_port_and_ship_no_pin(self):
        self.assertEqual(settings_of(zip_text("TvRUVUrazar.conf"))["Port"], "9000")
        self.assertNotIn("DemoPIN", settings_of(zip_text(PROVIDER_FOLDER + "plugin.ini")))

    def test_client_note_says_it_needs_python(self):
        note = zip_text("tools/oes-call.txt")
        self.assertIn("Python", note)
        self.assertIn(r"tools\oes-call", note)


class Wine:
    """A Wine prefix of the tests' own, so that the service they register
    (started with the system, on a port of their own) never reaches another
    test's prefix; its wineserver is kept running while they run, since the
    services of a prefix end with it."""

    def __init__(self, folder):
        self.prefix = os.path.join(folder, "prefix")
        # Without the .NET and HTML engines, which a new prefix would offer
        # to install.
        self.environment = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win32",
                                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

    def start(self):
        status, output = self.run("wineboot", "-i")
        if status != 0:
            raise AssertionError("wineboot failed:\n" + output)
        # Kept running only once the new prefix is made and its first
        # wineserver has ended: one kept from before the making held two
        # service managers, which answered in turn.
        subprocess.run(["wineserver", "-w"], env=self.environment, check=True, timeout=60)
        subprocess.run(["wineserver", "-p"], env=self.environment, check=True, timeout=60)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.environment, timeout=60)

    def run(self, *command):
        """(exit status, output) of a command in the prefix. The output goes
        through a file: the prefix's services, which a command may start,
        keep a pipe open long after it ended."""
        with tempfile.TemporaryFile() as output:
            done = subprocess.run(["wine"] + list(command), env=self.environment,
                                  stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=subprocess.STDOUT, timeout=WINE_SECONDS)
            output.seek(0)
            return done.returncode, output.read().decode("utf-8", "replace")

    def path(self, windows_path):
        """The Linux path of C:\\... in the prefix."""
        drive, _, rest = windows_path.partition(":\\")
        return os.path.join(self.prefix, "drive_" + drive.lower(), *rest.split("\\"))

    def registry(self, key):
        """name -> value of a registry key's values, None when there is no key."""
        status, output = self.run("reg", "query", key)
        if status != 0:
            return None
        values = {}
        for line in output.splitlines():
            found = re.match(r"^\s+(\S+)\s+REG_\w+\s+(.*)$", line)
            if found:
                values[found.group(1)] = found.group(2).rstrip("\r")
        return values

    def service_state(self):
        """(state, exit code, the service's own exit code) as `sc query`
        shows them, None when the service is missing."""
        status, output = self.run("sc", "query", SERVICE)
        if status != 0:
            return None
        state = re.search(r"STATE\s+:\s+\d+\s+(\w+)", output).group(1)
        codes = [int(re.search(name + r"\s+:\s+(\d+)", output).group(1))
                 for name in ("WIN32_EXIT_CODE", "SERVICE_EXIT_CODE")]
        return (state, *codes)


def installed_files(folder):
    return sorted(os.path.relpath(os.path.join(d, name), folder).replace(os.sep, "/")
                  for d, _, names in os.walk(folder) for name in names)


def first_reply(url, method):
    """The reply to `method` once the server at `url` answers (it reports
    running before it listens); fails after SERVE_SECONDS."""
    deadline = time.monotonic() + SERVE_SECONDS
    while True:
        try:
            with xmlrpc.client.ServerProxy(url) as server:
                return getattr(server, method)()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("wine") is None:
            raise unittest.SkipTest("wine is not installed")
        cls.wine = Wine(package["scratch"])
        cls.addClassCleanup(cls.wine.close)
        cls.wine.start()

    def install(self, folder, *options):
        """Installs into `folder`, or where the installer puts it by
        default when None; returns the installed folder's Windows path."""
        destination = [] if folder is None else ["/D=" + folder]
        status, output = self.wine.run(package["installer"], "/S", *options, *destination)
        self.assertEqual(status, 0, output)
        return folder or DEFAULT_FOLDER

    def uninstall(self, folder):
        """Runs the uninstaller as Add/Remove Programs does. It copies itself
        away and ends at once, the copy doing the work: done when the entry
        is gone, which it removes last."""
        status, output = self.wine.run(folder + r"\uninstall.exe", "/S")
        self.assertEqual(status, 0, output)
        deadline = time.monotonic() + WINE_SECONDS
        while self.wine.registry(UNINSTALL_KEY) is not None:
            self.assertLess(time.monotonic(), deadline, "the uninstaller did not finish")
            time.sleep(0.5)

    def test_service_serves_stops_outlives_an_upgrade_and_goes_with_the_uninstaller(self):
        port = free_port()
        folder = self.install(None, "/PORT=%d" % port)
        installed = self.wine.path(folder)
        program_files = [name for name in installed_files(installed)
                         if name not in ("uninstall.exe", "TvRUVUrazar.log")]
        self.assertEqual(program_files,
                         sorted(name[len(TOP):] for name in zip_entries()
                                if not name.endswith("/")))
        self.assertTrue(os.path.isdir(os.path.join(installed, "plugins", "seal")))
        with open(os.path.join(installed, "TvRUVUrazar.conf")) as f:
            self.assertEqual(settings_of(f.read())["Port"], str(port))

        entry = self.wine.registry(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayVersion"], build_setting("CMAKE_PROJECT_VERSION"))
        self.assertEqual(entry["InstallLocation"], folder)
        self.assertEqual(entry["UninstallString"], '"%s\\uninstall.exe"' % folder)

        service = self.wine.registry(SERVICE_KEY)
        self.assertEqual(service["ImagePath"], '"%s\\TvRUVUrazar.exe" --service' % folder)
        self.assertEqual(int(service["Start"], 16), 2)  # automatic, with the system
        self.assertEqual(self.wine.service_state(), ("RUNNING", 0, 0))

        [plugins] = first_reply("http://127.0.0.1:%d" % port, "GetOESPlugins")
        self.assertIn("SoftSeal", plugins.data.decode())

        status, output = self.wine.run("net", "stop", SERVICE)
        self.assertEqual(status, 0, output)
        self.assertEqual(self.wine.service_state(), ("STOPPED", 0, 0))
        with open(os.path.join(installed, "TvRUVUrazar.log")) as f:
            log = f.read()
        # The orderly end of the server, as on Ctrl+C.
        self.assertIn("Shutdown IRPC server port. %d" % port, log)

        # A new installation over it keeps the settings and serves again.
        self.install(None)
        with open(os.path.join(installed, "TvRUVUrazar.conf")) as f:
            self.assertEqual(settings_of(f.read())["Port"], str(port))
        self.assertEqual(self.wine.service_state(), ("RUNNING", 0, 0))
        first_reply("http://127.0.0.1:%d" % port, "GetOESPlugins")
        status, output = self.wine.run("net", "stop", SERVICE)
        self.assertEqual(status, 0, output)

        # A server that cannot start (its port taken) ends the service with
        # its exit status as the service's own code.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", port))
            taken.listen()
            self.wine.run("net", "start", SERVICE)
            deadline = time.monotonic() + SERVE_SECONDS
            while self.wine.service_state()[0] != "STOPPED":
                self.assertLess(time.monotonic(), deadline, "the service did not end")
                time.sleep(0.5)
        error_service_specific_error = 1066
        self.assertEqual(self.wine.service_state(), ("STOPPED", error_service_specific_error, 1))

        self.uninstall(folder)
        self.assertIsNone(self.wine.service_state())
        self.assertIsNone(self.wine.registry(SERVICE_KEY))
        # What the server made stays.
        self.assertEqual(installed_files(installed), ["TvRUVUrazar.log"])

    def test_a_new_plugin_ini_gets_the_cores_and_a_kept_one_its_own_value(self):
        self.assertEqual(settings_of(zip_text(PROVIDER_FOLDER + "plugin.ini"))["ParallelCalls"],
                         "1")
        status, output = self.wine.run("cmd", "/c", "echo", "%NUMBER_OF_PROCESSORS%")
        self.assertEqual(status, 0, output)
        cores = int(output.split()[-1])
        folder = self.install(r"C:\TvR-cores", "/NOSERVICE")
        self.addCleanup(self.uninstall, folder)
        ini = os.path.join(self.wine.path(folder), *PROVIDER_FOLDER.split("/"), "plugin.ini")
        with open(ini) as f:
            text = f.read()
        self.assertEqual(settings_of(text)["ParallelCalls"], str(min(cores, 16)))
        with open(ini, "w") as f:
            f.write(text.replace("ParallelCalls=%d" % min(cores, 16), "ParallelCalls=3"))
        self.install(folder, "/NOSERVICE")
        with open(ini) as f:
            self.assertEqual(settings_of(f.read())["ParallelCalls"], "3")

    def test_without_the_service_only_the_program_is_installed(self):
        folder = self.install(r"C:\TvR-program", "/NOSERVICE")
        installed = self.wine.path(folder)
        self.assertTrue(os.path.isfile(os.path.join(installed, "TvRUVUrazar.exe")))
        self.assertIsNotNone(self.wine.registry(UNINSTALL_KEY))
        self.assertIsNone(self.wine.service_state())
        self.uninstall(folder)
        self.assertFalse(os.path.exists(installed))


if __name__ == "__main__":
    unittest.main()
