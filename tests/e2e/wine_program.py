"""The Windows build's programs under Wine, for the end-to-end tests: the
command that starts one, the paths it sees, its temporary folder, and ending
every process of a program folder.

Wine runs each Windows process as a Linux process of its own; a process that
a Windows program starts (the provider host) is no child of it on the Linux
side and outlives it when it is killed. Every process started here carries
the variable MARK in its environment, which Wine passes on to the processes
it starts, so that the processes of one program folder can be found again.
The Wine prefix (the build folder's, see scripts/wine-run) and its
wineserver are shared by all tests: nothing here ends them."""

import os
import pwd
import signal
import time

BUILD_DIR = os.environ.get("TVR_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("TVR_SOURCE_DIR", "")
# The command that runs a program of the build under Wine, in the build's
# own prefix (made on first use), as its unit tests run. It starts the
# prefix's wineserver and services, when none runs, with no output: started
# by the server, they would hold its pipes open after it ended.
RUN = [os.path.join(SOURCE_DIR, "scripts", "wine-run"), BUILD_DIR]
PREFIX = os.path.join(BUILD_DIR, "wineprefix")
MARK = "TVR_E2E_PROGRAM_FOLDER"
# Wine maps the Linux root folder to drive Z:, and scripts/wine-run the
# build folder to drive B:, which Wine then uses for the paths below it.
ROOT_DRIVE = "Z:"
BUILD_DRIVE = "B:"


def windows_path(path):
    """The Windows form of the absolute Linux `path`: B:\\... below the
    build folder, Z:\\... elsewhere."""
    if not os.path.isabs(path):
        raise ValueError("not an absolute path: " + path)
    path = os.path.realpath(path)
    build = os.path.realpath(BUILD_DIR) if BUILD_DIR else ""
    if build and (path == build or path.startswith(build + os.sep)):
        inside = os.path.relpath(path, build)
        return BUILD_DRIVE + "\\" + ("" if inside == "." else inside.replace("/", "\\"))
    return ROOT_DRIVE + path.replace("/", "\\")


def temp_folder():
    """The Linux path of the prefix's temporary folder (%TEMP%, which Wine
    sets from the prefix whatever TEMP or TMPDIR say)."""
    user = pwd.getpwuid(os.getuid()).pw_name
    return os.path.join(PREFIX, "drive_c", "users", user, "Temp")


def environment(mark):
    """The variable that marks the processes of a program with `mark`."""
    return {MARK: mark}


def _program_file(pid):
    """The file name of the Windows program that process `pid` runs, "" when
    it has ended or runs none. Wine shows the process's Windows command line
    in place of the Linux arguments: the program's path in either form,
    maybe quoted, and maybe its arguments in the same string."""
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            text = f.read().replace(b"\0", b" ").decode("utf-8", "replace").lstrip('"')
    except OSError:
        return ""
    end = text.lower().find(".exe")
    if end < 0:
        return ""
    return text[:end + 4].replace("\\", "/").rsplit("/", 1)[-1]


def marked_processes(mark, programs):
    """Ids of the processes marked with `mark` that run one of the Windows
    `programs` (file names): never the shared wineserver or the services
    Wine starts for the prefix, which carry the mark of the process whose
    start made them."""
    pids = []
    needle = ("%s=%s" % (MARK, mark)).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        if _program_file(pid) in programs:
            pids.append(int(pid))
    return pids


def end_marked_processes(mark, programs, timeout):
    """Kills the processes marked_processes(mark, programs) names and waits
    up to `timeout` seconds for them to be gone. Returns the ids of those
    still there (none, normally)."""
    deadline = time.monotonic() + timeout
    while True:
        pids = marked_processes(mark, programs)
        if not pids or time.monotonic() > deadline:
            return pids
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
