"""A private copy of the build's Wine prefix, for host-side tests whose runs install and
uninstall: they touch neither the shared prefix nor the other tests."""
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid


class ExitCode(int):
    """A process's return code that says what it was when shown in a failure: "exit code 1", or
    "killed by signal 9" for the negative codes with which Python reports a signal's end."""

    def __repr__(self):
        return describe_exit(self)


def describe_exit(code):
    if code is None:
        return "still running"
    return f"killed by signal {-code}" if code < 0 else f"exit code {int(code)}"


SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What Wine itself writes when it could not start a program (under load it sometimes fails to
# start even reg.exe): such a run is no result of the program's.
WINE_START_FAILURE_TEXTS = ("Application could not be started", "ShellExecuteEx failed",
                            "wine: could not load", "wine: cannot find", "wine client error")
# reg.exe's own text for a key that does not exist (on its standard output, with exit code 1).
REG_KEY_MISSING = "reg: Unable to find the specified registry key"


class WineDidNotStart(AssertionError):
    """Wine did not start the program, twice: the test fails here, never on a wrong result."""


def wine_start_failed(code, output, errors, speaks_on_failure=False):
    """Whether a run's end shows that Wine never started the program: Wine's own failure text,
    or, for a program that always writes something before it ends with 1 (reg.exe, the setup),
    the exit code 1 with which Wine's failed starts end, and no output at all."""
    if code == 0:
        return False
    if any(text in errors for text in WINE_START_FAILURE_TEXTS):
        return True
    return speaks_on_failure and code == 1 and not output.strip() and not errors.strip()


def wine_starter():
    """The command that starts Windows programs: `wine`, or the one that VORLEN_TEST_WINE names
    (the helper's own test points it at starters that fail)."""
    return os.environ.get("VORLEN_TEST_WINE") or "wine"


def read_tail(path, limit=20000):
    """The end of a text file, or "" when it is not there."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - limit))
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def prefix_processes(prefix_path):
    """The running processes of a prefix, by the WINEPREFIX they run in (Wine programs and the
    wineserver carry it), as {Linux pid: command line}."""
    found = {}
    wanted = b"WINEPREFIX=" + os.path.abspath(prefix_path).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        if line:
            found[int(entry)] = line
    return found


# The log files that setup runs wrote, in order: a failed test prints those of its own runs.
RUN_LOGS = []
_log_numbers = itertools.count(1)


def new_run_log(folder):
    """A fresh log file name outside any install folder, remembered for a failing test."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"run-{os.getpid()}-{next(_log_numbers)}.log")
    RUN_LOGS.append(path)
    return path


class PrintsRunLogs(unittest.TextTestResult):
    """The test result of every host test: when a test fails, the logs of the setup runs it
    made follow its failure."""

    def startTest(self, test):
        self._first_log = len(RUN_LOGS)
        super().startTest(test)

    def _print_logs(self):
        for path in RUN_LOGS[getattr(self, "_first_log", 0):]:
            text = read_tail(path)
            if text:
                self.stream.write(f"\n--- setup log {path} ---\n{text}--- end of log ---\n")
        self.stream.flush()

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._print_logs()

    def addError(self, test, err):
        super().addError(test, err)
        self._print_logs()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._print_logs()


# unittest.main's runner makes its result from this class attribute.
unittest.TextTestRunner.resultclass = PrintsRunLogs


def copy_prefix(shared, target):
    """A copy of the prefix with empty temporary folders (tools/copy-prefix): tests that run in
    the shared prefix meanwhile make and delete files there."""
    subprocess.run([os.path.join(SOURCE, "tools", "copy-prefix"), shared, target], check=True)


def project_prefix(build):
    """The project's own prefix, as tools/wine-run uses it (never an exported WINEPREFIX)."""
    return os.environ.get("VORLEN_WINEPREFIX") or os.path.join(build, "wineprefix")


class Prefix:
    """A private copy of the build's Wine prefix with its own wineserver. With display False the
    programs it runs see no DISPLAY (no window can open). With run_logs False, setup runs get no
    log of the helper's (for tests of the setup's own choice of log)."""

    def __init__(self, build, name, display=True, starter=None, run_logs=True):
        self.starter = starter or wine_starter()
        self.run_logs = run_logs
        self.root = tempfile.mkdtemp(prefix=f"vorlen-{name}-test-")
        self.path = os.path.join(self.root, "prefix")
        shared = project_prefix(build)
        copy_prefix(shared, self.path)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d")
        if not display:
            self.env.pop("DISPLAY", None)
        # The wineserver outlives this call: it must not hold the test runner's output open.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        users = os.path.join(self.path, "drive_c", "users")
        user_name = os.environ.get("USER", "root")
        if not os.path.isdir(os.path.join(users, user_name)):
            user_name = next(n for n in os.listdir(users) if n != "Public")
        self.user = os.path.join(users, user_name)
        self.windows_user = "C:\\users\\" + user_name
        self.install_dir = os.path.join(self.user, "AppData", "Local", "Vorlen")
        self.start_link = os.path.join(self.user, "AppData", "Roaming", "Microsoft", "Windows",
                                       "Start Menu", "Programs", "Vorlen.lnk")
        self.desktop_link = os.path.join(self.user, "Desktop", "Vorlen.lnk")
        self.settings_dir = os.path.join(self.user, "AppData", "Roaming", "com.tessane.vorlen")
        self.temp = os.path.join(self.user, "AppData", "Local", "Temp")
        if not os.path.isdir(self.temp):
            self.temp = os.path.join(self.user, "Temp")

    def windows(self, path):
        """The Windows form of a path inside the user's folder."""
        return self.windows_user + "\\" + os.path.relpath(path, self.user).replace("/", "\\")

    def processes(self):
        """The running processes of this prefix as {Linux pid: command line}."""
        return prefix_processes(self.path)

    def describe_processes(self):
        listed = sorted(self.processes().items())
        return "\n".join(f"  {pid}: {line}" for pid, line in listed) or "  (none)"

    def end_hung_run(self, process):
        """Ends a run that did not end in time and everything of this prefix, its wineserver
        too, then starts a fresh wineserver for the tests after it."""
        process.kill()
        process.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def hang_report(self, args, timeout, errors_so_far, log=None):
        """What a run that did not end shows: the prefix's processes with their command lines,
        its standard error so far and its log."""
        report = (f"{' '.join(args)} did not end within {timeout} s\n"
                  f"processes of the prefix {self.path}:\n{self.describe_processes()}\n"
                  f"standard error so far:\n{errors_so_far or '  (none)'}")
        if log:
            report += f"\nlog {log}:\n{read_tail(log) or '  (empty)'}"
        return report

    def wine_once(self, args, timeout, log=None, env=None, cwd=None):
        """One start of a program under Wine, to its end. Output goes to files: processes that
        Wine starts on the way inherit them and may hold a pipe open. A run that does not end
        within `timeout` fails the test with the hang's report, and is ended."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            process = subprocess.Popen([self.starter, *args], env=env or self.env, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=output, stderr=errors)
            try:
                code = process.wait(timeout)
            except subprocess.TimeoutExpired:
                errors.seek(0)
                report = self.hang_report(args, timeout,
                                          errors.read().decode("utf-8", "replace"), log)
                self.end_hung_run(process)
                raise AssertionError(report) from None
            output.seek(0)
            errors.seek(0)
            return (ExitCode(code), output.read().decode("utf-8", "replace"),
                    errors.read().decode("utf-8", "replace"))

    def wine(self, *args, timeout=120, speaks_on_failure=False, log=None, env=None, cwd=None):
        """Runs a program to its end: its exit code, standard output and standard error. A run
        that Wine did not start (see wine_start_failed) is started once more; a second such run
        fails the test as "Wine did not start ...", never as the program's result."""
        for attempt in (1, 2):
            code, output, errors = self.wine_once(args, timeout, log, env, cwd)
            if not wine_start_failed(code, output, errors, speaks_on_failure):
                return code, output, errors
        raise WineDidNotStart(f"Wine did not start {' '.join(args)} (twice; {describe_exit(code)}, "
                              f"standard output {output!r}, standard error {errors!r})")

    def run(self, program, *args, timeout=120, log=True):
        """Runs the setup (or a copy of it) to its end; its exit code and the lines of its
        standard error. The setup always writes its error line before it ends with 1, so an exit
        code 1 with nothing written is a start that Wine failed. Unless the arguments name a log
        already (or `log` is False), the run writes its log to a file of its own outside the
        install folder, which a failing test prints."""
        log_file = None
        if log and self.run_logs and "--log" not in args:
            args = self.setup_log_arguments(args)
            log_file = RUN_LOGS[-1]
        code, _, errors = self.wine(program, *args, timeout=timeout, speaks_on_failure=True,
                                    log=log_file)
        return code, [line for line in errors.splitlines() if line.strip()]

    def start(self, program, *args, env=None, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL, cwd=None):
        """Starts a program and leaves it running; the caller ends it."""
        return subprocess.Popen([self.starter, program, *args], env=env or self.env, cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)

    def setup_log_arguments(self, args):
        """`args` and a log of the run's own outside the install folder, unless they name one
        (or the prefix's runs take none)."""
        if "--log" in args or not self.run_logs:
            return tuple(args)
        log_file = new_run_log(os.path.join(self.root, "run-logs"))
        return (*args, "--log", "Z:" + log_file.replace("/", "\\"))

    def start_setup(self, program, *args, **options):
        """Starts the setup (or a copy of it) with a log of its own, as start() does."""
        return self.start(program, *self.setup_log_arguments(args), **options)

    def expect_started(self, code, errors, what="the setup"):
        """Fails the test as "Wine did not start ..." when a setup run that the caller started
        ended 1 with nothing on its standard error: the setup always writes its error line."""
        if wine_start_failed(code, "", errors, speaks_on_failure=True):
            raise WineDidNotStart(f"Wine did not start {what} ({describe_exit(code)}, "
                                  f"standard error {errors!r})")

    def hold(self, path, hold_file):
        """Starts the helper `hold_file` (its Linux path) holding `path` open without delete
        sharing, and returns it once the file is held; the caller ends it. A helper that ended
        1 before it held the file was not started by Wine (it holds or waits for ever otherwise)
        and is started once more."""
        for attempt in (1, 2):
            marker = os.path.join(self.root, "held-" + uuid.uuid4().hex)
            holder = self.start("Z:" + os.path.abspath(hold_file).replace("/", "\\"),
                                self.windows(path), "-1", "vorlen-test-no-event",
                                "Z:" + marker.replace("/", "\\"))
            deadline = time.time() + 60
            while not os.path.exists(marker):
                if holder.poll() is not None or time.time() > deadline:
                    break
                time.sleep(0.05)
            if os.path.exists(marker):
                return holder
            if holder.poll() is None:
                holder.kill()
            holder.wait()
            if holder.returncode != 1:
                break
        raise AssertionError(f"the helper could not hold {path} ({describe_exit(holder.poll())})")

    def reg_query(self, key, *options):
        """The values of a key as {name: (type, data)}, or None when it does not exist: reg.exe
        then ends with exit code 1 and says so itself. Any other end of reg.exe fails the test,
        and a reg.exe that Wine did not start is never taken for a missing key."""
        code, output, errors = self.wine("reg", "query", key, *options, speaks_on_failure=True)
        if code == 1 and REG_KEY_MISSING in output + errors:
            return None
        if code != 0:
            raise AssertionError(f"reg query {key} failed ({describe_exit(code)}): "
                                 f"{output}{errors}")
        values = {}
        for line in output.splitlines():
            match = re.match(r"^    (.*?)    (REG_[A-Z_]+)    ?(.*)$", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3))
        return values

    def reg_add(self, key, name, kind, data):
        code, output, errors = self.wine("reg", "add", key, "/v", name, "/t", kind, "/d", data,
                                         "/f", speaks_on_failure=True)
        if code != 0:
            raise AssertionError(f"reg add {key} {name} failed ({describe_exit(code)}): "
                                 f"{output}{errors}")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        shutil.rmtree(self.root, ignore_errors=True)


def error_line(lines):
    """The error text of a failed silent run: the line before its last, which names the run's
    log (checked)."""
    if len(lines) < 2 or not lines[-1].startswith("The log of this run is in "):
        raise AssertionError(f"the last line does not name the log: {lines}")
    return lines[-2]
