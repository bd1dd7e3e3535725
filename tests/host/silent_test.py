#!/usr/bin/env python3
"""Runs of the built setup program with no page (--silent) under Wine, as a package manager or
a deployment script starts them: exit codes, lines on standard error, and what each run leaves.
Last, the setup signed with a throwaway certificate: the signature verifies and the signed
program still installs.

Usage: silent_test.py <build folder> [unittest arguments]

Everything runs in a private copy of the build's Wine prefix, one scenario after the other."""
import glob
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from wine_prefix import Prefix, describe_exit, error_line  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = os.path.join(BUILD, "vorlen-setup.exe")
HELPERS = os.path.join(BUILD, "tests")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
BUSY = ("Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, "
        "then try again.")
INSTALL_TAIL = [" 82% Adding uninstaller", " 88% Creating shortcuts",
                " 95% Registering Vorlen with Windows", "100% Done"]


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def poll(check, timeout, step=0.25):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


def processes_in(prefix):
    """{pid: command line} of the processes that run in the Wine prefix (for a Wine process,
    /proc shows its Windows command line)."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            environ = read(f"/proc/{pid}/environ").split(b"\0")
            if ("WINEPREFIX=" + prefix.path).encode() not in environ:
                continue
            found[int(pid)] = read(f"/proc/{pid}/cmdline").replace(b"\0", b" ").decode(
                "utf-8", "replace")
        except OSError:
            pass  # ended meanwhile, or not ours to read
    return found


def pipe_writers(inode):
    """The processes that hold a write end of the pipe with this inode open."""
    holders = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") != f"pipe:[{inode}]":
                    continue
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    flags = next(l for l in info if l.startswith("flags:")).split()[1]
                if int(flags, 8) & os.O_ACCMODE != os.O_RDONLY:
                    holders.add(int(pid))
        except OSError:
            pass
    return holders


TSA_CONFIG = """[ req ]
distinguished_name = dn
[ dn ]
[ root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ stamper ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ tsa ]
default_tsa = local
[ local ]
serial = {work}/serial
crypto_device = builtin
signer_cert = {work}/tsa.crt
signer_key = {work}/tsa.key
certs = {work}/tsa-root.crt
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def make_throwaway_tsa(work):
    """A timestamp authority of its own (a root and a stamping certificate) in `work`; the path
    of its openssl configuration."""
    config = os.path.join(work, "tsa.cnf")
    with open(config, "w") as f:
        f.write(TSA_CONFIG.format(work=work))
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("01\n")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True,
                                       cwd=work)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa-root.key", "-out",
        "tsa-root.crt", "-days", "2", "-subj", "/CN=Throwaway TSA Root", "-config", config,
        "-extensions", "root")
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
        "-subj", "/CN=Throwaway TSA", "-config", config)
    run("x509", "-req", "-in", "tsa.csr", "-CA", "tsa-root.crt", "-CAkey", "tsa-root.key",
        "-CAcreateserial", "-out", "tsa.crt", "-days", "2", "-extfile", config, "-extensions",
        "stamper")
    return config


def serve_in_thread(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}/"


def start_timestamp_server(config):
    """An RFC 3161 server on 127.0.0.1 that answers with `openssl ts -reply`; its URL and the
    server."""
    class Stamper(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                   "/dev/stdin", "-out", "/dev/stdout"], input=query,
                                  capture_output=True)
            self.send_response(200 if done.returncode == 0 else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(done.stdout)))
            self.end_headers()
            self.wfile.write(done.stdout)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Stamper)
    return serve_in_thread(server), server


def start_silent_server():
    """A server on 127.0.0.1 that takes connections and never answers; its URL and a closer."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def accept():
        while True:
            try:
                held.append(listener.accept()[0])
            except OSError:
                return
    threading.Thread(target=accept, daemon=True).start()

    def close():
        listener.close()
        for connection in held:
            connection.close()
    return f"http://127.0.0.1:{listener.getsockname()[1]}/", close


def unreachable_url():
    """An address on 127.0.0.1 where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{probe.getsockname()[1]}/"


class SilentRuns(unittest.TestCase):
    """One scenario in order: each test starts from what the one before left."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "silent", display=False)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def hold_run_lock(self):
        """Starts the helper that holds the run lock for a minute, and returns it once it holds
        the lock (it makes a marker file then); the caller ends it."""
        marker = tempfile.mktemp(prefix="run-lock-held-", dir=self.prefix.root)
        holder = self.prefix.start(winpath(os.path.join(HELPERS, "run_lock_holder.exe")),
                                   "vorlen-silent-test-no-event", "60000", winpath(marker))
        if not poll(lambda: os.path.exists(marker) or holder.poll() is not None, 60):
            holder.kill()
        if not os.path.exists(marker):
            holder.wait()
            self.fail(f"the helper could not take the run lock ({describe_exit(holder.poll())})")
        return holder

    def expect_install_lines(self, lines):
        self.assertEqual(lines[0], "  2% Closing Vorlen", lines)
        self.assertIn(" 80% Copying files", lines)
        self.assertEqual(lines[-len(INSTALL_TAIL):], INSTALL_TAIL, lines)

    def expect_installed(self, desktop_link):
        p = self.prefix
        program = os.path.join(p.install_dir, "vorlen.exe")
        self.assertEqual(read(program), read(read(os.path.join(BUILD, "payload",
                                                                "program-path.txt")).decode()))
        self.assertTrue(os.path.exists(os.path.join(p.install_dir, "uninstall.exe")))
        self.assertFalse(os.path.exists(program + ".new"))
        self.assertTrue(os.path.exists(p.start_link))
        self.assertEqual(os.path.exists(p.desktop_link), desktop_link, "desktop shortcut")
        entry = p.reg_query(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "the uninstall entry")
        uninstaller = p.windows(os.path.join(p.install_dir, "uninstall.exe"))
        self.assertEqual(entry["QuietUninstallString"],
                         ("REG_SZ", f'"{uninstaller}" --uninstall --silent'))

    def test_1_installs_and_keeps_the_desktop_shortcut_choice(self):
        p = self.prefix
        self.assertIsNone(p.reg_query(UNINSTALL_KEY), "precondition: nothing installed")
        cases = [
            ("fresh, --no-desktop-shortcut", ["--no-desktop-shortcut"], False),
            ("reinstall keeps no link", [], False),
            ("reinstall, --desktop-shortcut", ["--DESKTOP-SHORTCUT"], True),
            ("reinstall keeps the link", ["--unknown-switch"], True),
        ]
        for what, switches, desktop_link in cases:
            with self.subTest(what):
                code, lines = p.run(EXE, "--silent", *switches)
                self.assertEqual(code, 0, lines)
                self.expect_install_lines(lines)
                self.expect_installed(desktop_link)
        # No window, no page: a silent run never says where a page would be.
        self.assertFalse(any("listening on" in line for line in lines), lines)

    def test_1a_a_plain_install_leaves_no_process_behind(self):
        p = self.prefix
        # Standard error into a pipe, as a deployment tool reads it: once the setup has ended,
        # nothing may hold the pipe (an idle cleanup interpreter did, for 8 s).
        read_end, write_end = os.pipe()
        try:
            run = p.start_setup(EXE, "--silent", stderr=write_end)
            os.close(write_end)
            write_end = None
            self.assertEqual(run.wait(timeout=120), 0)
            self.assertEqual(pipe_writers(os.fstat(read_end).st_ino), set(),
                             "processes still hold the setup's standard error")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        interpreters = {pid: line for pid, line in processes_in(p).items() if "ping" in line}
        self.assertEqual(interpreters, {}, "a cleanup interpreter runs with nothing to clean")

    def test_2_update_closes_a_running_vorlen_and_removes_the_downloaded_setup(self):
        p = self.prefix
        program = os.path.join(p.install_dir, "vorlen.exe")
        # A Vorlen that never ends by itself: the update forces it after its grace period.
        shutil.copyfile(os.path.join(HELPERS, "sleeper.exe"), program)
        vorlen = p.start(p.windows(program), "-1")
        # Running once its Windows command line shows (the wine command's own comes first).
        self.assertTrue(poll(lambda: any(line.lower().startswith(p.windows(program).lower())
                                         for line in processes_in(p).values()), 30),
                        "Vorlen did not start")
        downloaded = os.path.join(p.temp, "vorlen-setup-0.1.0.exe")
        shutil.copyfile(EXE, downloaded)
        code, lines = p.run(p.windows(downloaded), "--update", "--silent")
        self.assertEqual(code, 0, lines)
        self.expect_install_lines(lines)
        self.assertTrue(poll(lambda: vorlen.poll() is not None, 10), "Vorlen was not closed")
        self.expect_installed(True)
        self.assertTrue(poll(lambda: not os.path.exists(downloaded), 20),
                        "the cleanup after the update should delete the downloaded setup")

    def test_2a_forced_vorlen_whose_file_was_replaced_is_waited_for(self):
        p = self.prefix
        program = os.path.join(p.install_dir, "vorlen.exe")
        stand_in = os.path.join(HELPERS, "sleeper.exe")
        os.makedirs(p.install_dir, exist_ok=True)
        shutil.copyfile(stand_in, program)
        # Each stand-in is ended by the test's cleanup, however the test fails after it started.
        self.start_stand_in(program)
        self.assertTrue(poll(lambda: len(self.running_programs(program)) == 1, 20))
        # The running program's file overwritten from outside (Windows refuses that while it
        # runs, Wine does not), and the new file started too: both are forced, and the copy
        # that follows must find the file free or the run must say that Vorlen still runs.
        shutil.copyfile(stand_in, program)
        self.start_stand_in(program)
        self.assertTrue(poll(lambda: len(self.running_programs(program)) == 2, 20))
        code, lines = p.run(EXE, "--silent")
        if code == 0:
            self.expect_install_lines(lines)
            self.expect_installed(True)
        else:
            self.assertEqual(error_line(lines), "Vorlen is still running. Close it, then run "
                             "Vorlen Setup again.", lines)
        self.assertFalse(any("in use" in line for line in lines), lines)

    def start_stand_in(self, program):
        """Starts the stand-in at `program`, running until the test's cleanup ends it."""
        started = self.prefix.start(self.prefix.windows(program), "-1")

        def end():
            if started.poll() is None:
                started.kill()
                started.wait()
        self.addCleanup(end)
        return started

    def running_programs(self, program):
        name = self.prefix.windows(program).lower()
        return [pid for pid, line in processes_in(self.prefix).items()
                if line.lower().startswith(name)]

    def test_3_a_held_run_lock_gives_exit_code_1618_and_changes_nothing(self):
        p = self.prefix
        before = read(os.path.join(p.install_dir, "uninstall.exe"))
        os.remove(p.desktop_link)
        holder = self.hold_run_lock()
        try:
            self.assertIsNone(holder.poll(), "the lock holder ended early")
            for args in (["--silent", "--desktop-shortcut"], ["--uninstall", "--silent"]):
                with self.subTest(" ".join(args)):
                    code, lines = p.run(EXE, *args)
                    # The wine command ends with the program's code as a Unix status: its low
                    # eight bits (1618 gives 82). Windows callers get the whole code, which the
                    # C++ silent-run tests check.
                    self.assertEqual(code, 1618 & 0xFF, lines)
                    self.assertEqual(lines[:-1], [BUSY])
                    error_line(lines)
        finally:
            holder.kill()
            holder.wait()
        self.assertFalse(os.path.exists(p.desktop_link), "a refused run made a shortcut")
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), before)
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY))

    def test_4_failing_runs_give_their_exit_codes_and_the_error_text(self):
        p = self.prefix
        code, lines = p.run(EXE, "/S", "--desktop-shortcut", "--no-desktop-shortcut")
        self.assertEqual((code, lines[:-1]),
                         (160, ["--desktop-shortcut and --no-desktop-shortcut cannot be given "
                                "together"]))
        error_line(lines)  # the last line names the run's log
        # A file held open without delete sharing inside the install folder stops the uninstall.
        held = os.path.join(p.install_dir, "held.txt")
        holder = p.hold(held, os.path.join(HELPERS, "hold_file.exe"))
        try:
            code, lines = p.run(EXE, "--uninstall", "--silent")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[:3], ["  5% Closing Vorlen", " 20% Removing shortcuts",
                                     " 40% Removing program files"])
        self.assertRegex(error_line(lines), r"held\.txt is in use by .*\(os error 32\)\) The "
                         r"shortcuts were put back\.$")
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY), "a failed uninstall keeps the entry")
        self.assertTrue(os.path.exists(p.start_link), "a failed uninstall puts the shortcut back")

    def quiet_uninstall(self, *extra):
        """Runs the uninstall entry's QuietUninstallString as a deployment tool does."""
        quiet = self.prefix.reg_query(UNINSTALL_KEY)["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)"((?: \S+)*)', quiet)
        self.assertTrue(match, quiet)
        return self.prefix.run(match.group(1), *match.group(2).split(), *extra)

    def test_5_quiet_uninstall_string_reports_what_its_copy_did(self):
        p = self.prefix
        code, lines = p.run(EXE, "--silent")  # repairs what the failed uninstall removed
        self.assertEqual(code, 0, lines)
        program = os.path.join(p.install_dir, "vorlen.exe")
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        with self.subTest("vorlen.exe held by another program"):
            holder = p.hold(program, os.path.join(HELPERS, "hold_file.exe"))
            try:
                code, lines = self.quiet_uninstall()
            finally:
                holder.kill()
                holder.wait()
            # The uninstaller waits for its copy in the temporary folder and ends with its code;
            # the copy's lines come through the uninstaller's standard error.
            self.assertEqual(code, 1, lines)
            self.assertIn(" 40% Removing program files", lines)
            # The copy's failure text: the step and the file, the system's text in brackets, and
            # what was put back.
            self.assertRegex(error_line(lines), r"^Vorlen could not be removed: .*vorlen\.exe .*"
                             r"\(os error 32\)\) The shortcuts were put back\.$")
            self.assertIsNotNone(p.reg_query(UNINSTALL_KEY), "a failed uninstall keeps the entry")
            self.assertTrue(os.path.exists(uninstaller), "the entry's uninstaller must stay")
        with self.subTest("another setup holds the run lock"):
            holder = self.hold_run_lock()
            try:
                self.assertIsNone(holder.poll(), "the lock holder ended early")
                code, lines = self.quiet_uninstall()
            finally:
                holder.kill()
                holder.wait()
            self.assertEqual(code, 1618 & 0xFF, lines)  # the wine command's low eight bits
            self.assertEqual(lines[:-1], [BUSY])
            error_line(lines)
            self.assertTrue(os.path.exists(program))

    def test_5a_quiet_uninstall_string_removes_and_cleans_up(self):
        p = self.prefix
        code, lines = p.run(EXE, "--silent")  # repairs what the failed uninstall removed
        self.assertEqual(code, 0, lines)
        program = p.windows(os.path.join(p.install_dir, "vorlen.exe"))
        p.reg_add(RUN_KEY, "Vorlen", "REG_SZ", f'"{program}" --minimized')
        p.reg_add(RUN_KEY, "OtherTool", "REG_SZ", "C:\\Tools\\other.exe")
        for name in ("Vorlen", "OtherTool"):
            p.reg_add(APPROVED_KEY, name, "REG_BINARY", "030000000000000000000000")
        os.makedirs(p.settings_dir, exist_ok=True)
        with open(os.path.join(p.settings_dir, "settings.json"), "w") as f:
            f.write("{}")
        old_copies = set(glob.glob(os.path.join(p.temp, "vorlen-uninstall-*.exe")))

        log = os.path.join(p.root, "uninstall.log")
        code, lines = self.quiet_uninstall("--remove-settings", "--log", winpath(log))
        self.assertEqual(code, 0, lines)
        entries = self.read_log(log)
        # The copy writes the run's lines; the uninstaller that waited for it, ending with the
        # copy's code, writes none (it starts without the DLLs that opening the log needs).
        self.assertEqual(entries.count("exit code 0"), 1, entries)
        self.assertEqual(entries[-1], "exit code 0", entries)
        self.assertIn("handed over to a copy in the temporary folder", entries)
        starts = [e for e in entries if " started: uninstall, silent; arguments:" in e]
        self.assertEqual(len(starts), 1, entries)
        self.assertIn("--relocated", starts[0], entries)
        self.assertIn("100% Done", entries)
        # When the uninstaller ends, its copy has done the work: a tool may look at once.
        self.assertEqual(lines[-1], "100% Done", lines)
        self.assertIsNone(p.reg_query(UNINSTALL_KEY), "the entry outlived the uninstall")
        self.assertFalse(os.path.exists(os.path.join(p.install_dir, "vorlen.exe")))
        self.assertFalse(os.path.exists(p.settings_dir), "--remove-settings should reach the copy")
        self.assertFalse(os.path.exists(p.start_link))
        self.assertEqual(set(p.reg_query(RUN_KEY) or {}) & {"Vorlen", "OtherTool"}, {"OtherTool"})
        self.assertEqual(set(p.reg_query(APPROVED_KEY) or {}), {"OtherTool"})
        # The running uninstaller and its folder go once both processes have ended.
        self.assertTrue(poll(lambda: not os.path.exists(p.install_dir), 30),
                        "the cleanup should remove the install folder")
        copies = lambda: set(glob.glob(os.path.join(p.temp, "vorlen-uninstall-*.exe"))) - old_copies
        self.assertTrue(poll(lambda: not copies(), 30),
                        f"the cleanup should delete the relocated copy: {copies()}")

    def test_6_failing_install_gives_exit_code_1_with_the_system_text(self):
        p = self.prefix
        # Something that is no folder where the install folder belongs.
        with open(p.install_dir, "w") as f:
            f.write("not a folder")
        try:
            code, lines = p.run(EXE, "--silent")
        finally:
            os.remove(p.install_dir)
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[0], "  2% Closing Vorlen")
        self.assertRegex(error_line(lines), r"\(os error \d+\)\) Nothing was changed\.$")
        self.assertIsNone(p.reg_query(UNINSTALL_KEY))

    def read_log(self, path):
        """The log's lines without their time stamps, after checking that each has one."""
        lines = read(path).decode("utf-8").split("\r\n")
        self.assertEqual(lines[-1], "", "the log ends with a whole line")
        for line in lines[:-1]:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
        return [line[24:] for line in lines[:-1]]

    def test_6a_log_of_a_failed_and_a_successful_run(self):
        p = self.prefix
        log = os.path.join(p.root, "logs", "setup run.log")
        os.makedirs(os.path.dirname(log))
        with open(p.install_dir, "w") as f:  # the failure of test_6
            f.write("not a folder")
        try:
            code, lines = p.run(EXE, "/S", "--log", winpath(log))
        finally:
            os.remove(p.install_dir)
        self.assertEqual(code, 1, lines)
        code, lines = p.run(EXE, "--silent", "--log", winpath(log), "--no-desktop-shortcut")
        self.assertEqual(code, 0, lines)

        entries = self.read_log(log)
        starts = [i for i, e in enumerate(entries) if e.startswith("Vorlen Setup ")]
        self.assertEqual(len(starts), 2, entries)
        failed, done = entries[:starts[1]], entries[starts[1]:]
        self.assertRegex(failed[0], r"^Vorlen Setup \S+ started: install, silent; arguments: /S "
                         r"--log \S+.*; user profile: C:\\users\\")
        self.assertIn("  2% Closing Vorlen", failed)
        # The error, with its step and file, the system's text in brackets, and what changed.
        self.assertRegex(failed[-2], r"^The install folder could not be created: .*"
                         r"\(os error \d+\)\) Nothing was changed\.$")
        self.assertEqual(failed[-1], "exit code 1")
        self.assertEqual(done[-2:], ["100% Done", "exit code 0"])
        self.assertIn(" 80% Copying files", done)

    def test_6b_a_log_that_cannot_be_written_fails_nothing(self):
        p = self.prefix
        missing = winpath(os.path.join(p.root, "no such folder", "setup.log"))
        code, lines = p.run(EXE, "--silent", "--log", missing)
        self.assertEqual(code, 0, lines)
        said = [line for line in lines if "log" in line.lower()]
        self.assertEqual(len(said), 1, lines)
        self.assertIn("cannot be written", said[0])
        self.assertEqual(lines[-1], "100% Done")
        # The signing test that follows starts from nothing installed.
        code, lines = p.run(EXE, "--uninstall", "--silent")
        self.assertEqual(code, 0, lines)

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode and openssl are needed (tools/install-deps)")
    def test_7_signed_setup_verifies_and_installs(self):
        p = self.prefix
        work = tempfile.mkdtemp(prefix="vorlen-signing-", dir=p.root)
        key, cert, pfx = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "cert.pfx"))
        password = "throwaway " + os.urandom(6).hex()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Tessane/O=Tessane",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                        "-passout", "env:PFX_PASSWORD"], check=True, capture_output=True,
                       env=dict(os.environ, PFX_PASSWORD=password))
        signed = os.path.join(work, "vorlen-setup.exe")
        shutil.copyfile(EXE, signed)
        env = dict(os.environ, VORLEN_SIGN_PFX=pfx, VORLEN_SIGN_PASSWORD=password,
                   VORLEN_SIGN_CAFILE=cert)
        env.pop("VORLEN_SIGN_TIMESTAMP_URL", None)
        done = subprocess.run([os.path.join(SOURCE, "tools", "sign-setup"), signed], env=env,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn(password, done.stdout + done.stderr, "the password was printed")
        self.assertNotEqual(read(signed), read(EXE))
        self.assertIn("warning: no VORLEN_SIGN_TIMESTAMP_URL", done.stderr)
        self.assertIn("until the certificate expires", done.stderr)

        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("SHA256", verify.stdout)
        self.assertIn("Vorlen Setup", verify.stdout)
        self.assertIn("/CN=Tessane", verify.stdout)
        # One changed byte: the signature no longer matches.
        tampered = os.path.join(work, "tampered.exe")
        data = bytearray(read(signed))
        data[len(data) // 3] ^= 0x01
        with open(tampered, "wb") as f:
            f.write(data)
        refused = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", tampered],
                                 capture_output=True)
        self.assertNotEqual(refused.returncode, 0, "a tampered setup verified")

        code, lines = p.run(winpath(signed), "--silent")
        self.assertEqual(code, 0, lines)
        self.expect_install_lines(lines)
        self.expect_installed(True)  # a first install ticks the desktop shortcut
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), read(signed),
                         "the uninstaller is a copy of the signed setup")

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode and openssl are needed (tools/install-deps)")
    def test_7a_timestamps_come_from_the_first_server_that_answers_and_are_verified(self):
        work = tempfile.mkdtemp(prefix="vorlen-timestamp-", dir=self.prefix.root)
        key, cert, pfx = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "cert.pfx"))
        password = "throwaway " + os.urandom(6).hex()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Tessane/O=Tessane",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                        "-passout", "env:PFX_PASSWORD"], check=True, capture_output=True,
                       env=dict(os.environ, PFX_PASSWORD=password))
        config = make_throwaway_tsa(work)
        tsa_roots = os.path.join(work, "tsa-root.crt")
        stamper_url, stamper = start_timestamp_server(config)
        silent_url, close_silent = start_silent_server()
        try:
            def sign(urls, roots, timeout):
                target = os.path.join(work, "vorlen-setup.exe")
                shutil.copyfile(EXE, target)
                env = dict(os.environ, VORLEN_SIGN_PFX=pfx, VORLEN_SIGN_PASSWORD=password,
                           VORLEN_SIGN_CAFILE=cert, VORLEN_SIGN_TSA_CAFILE=roots,
                           VORLEN_SIGN_TIMESTAMP_URL=urls)
                env.pop("VORLEN_SIGN_TIMESTAMP_SECONDS", None)
                done = subprocess.run([os.path.join(SOURCE, "tools", "sign-setup"), target],
                                      env=env, capture_output=True, text=True, timeout=timeout)
                return done, target

            with self.subTest("the first server unreachable, the second answers"):
                done, target = sign(f"{unreachable_url()} {stamper_url}", tsa_roots, 120)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("did not answer", done.stderr)
                self.assertNotIn("no VORLEN_SIGN_TIMESTAMP_URL", done.stderr)
                verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-TSA-CAfile",
                                         tsa_roots, "-in", target], capture_output=True, text=True)
                self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
                self.assertIn("Timestamp Server Signature verification: ok", verify.stdout)
            with self.subTest("a timestamp signed by roots that are not trusted"):
                # osslsigncode itself prints the failed timestamp check and still succeeds.
                done, target = sign(stamper_url, cert, 120)
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("the timestamp of", done.stderr)
                self.assertEqual(read(target), read(EXE), "a setup with a bad timestamp was kept")
            with self.subTest("a server that takes the connection and never answers"):
                # With the default time limit, within 60 s (the subprocess time-out).
                done, target = sign(silent_url, tsa_roots, 60)
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("no timestamp server gave a timestamp", done.stderr)
                self.assertEqual(read(target), read(EXE), "the setup was changed without a stamp")
        finally:
            stamper.shutdown()
            stamper.server_close()
            close_silent()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
