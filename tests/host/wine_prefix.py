"""A private copy of the build's Wine prefix, for host-side tests whose runs install and
uninstall: they touch neither the shared prefix nor the other tests."""
import os
import re
import shutil
import subprocess
import tempfile
import time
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


def copy_prefix(shared, target):
    """A copy of the prefix with empty temporary folders (tools/copy-prefix): tests that run in
    the shared prefix meanwhile make and delete files there."""
    subprocess.run([os.path.join(SOURCE, "tools", "copy-prefix"), shared, target], check=True)


def project_prefix(build):
    """The project's own prefix, as tools/wine-run uses it (never an exported WINEPREFIX)."""
    return os.environ.get("VORLEN_WINEPREFIX") or os.path.join(build, "wineprefix")


class Prefix:
    """A private copy of the build's Wine prefix with its own wineserver. With display False the
    programs it runs see no DISPLAY (no window can open)."""

    def __init__(self, build, name, display=True):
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

    def wine(self, *args, timeout=120):
        """Runs a program to its end: its exit code, standard output and standard error. Both go
        to files: processes that Wine starts on the way inherit them and may hold a pipe open."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            done = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=errors, timeout=timeout)
            output.seek(0)
            errors.seek(0)
            return (ExitCode(done.returncode), output.read().decode("utf-8", "replace"),
                    errors.read().decode("utf-8", "replace"))

    def run(self, program, *args, timeout=120):
        """Runs a program to its end; its exit code and the lines of its standard error."""
        code, _, errors = self.wine(program, *args, timeout=timeout)
        return code, [line for line in errors.splitlines() if line.strip()]

    def start(self, program, *args):
        """Starts a program and leaves it running; the caller ends it."""
        return subprocess.Popen(["wine", program, *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def hold(self, path, hold_file):
        """Starts the helper `hold_file` (its Linux path) holding `path` open without delete
        sharing, and returns it once the file is held; the caller ends it."""
        marker = os.path.join(self.root, "held-" + uuid.uuid4().hex)
        holder = self.start("Z:" + os.path.abspath(hold_file).replace("/", "\\"),
                            self.windows(path), "-1", "vorlen-test-no-event",
                            "Z:" + marker.replace("/", "\\"))
        deadline = time.time() + 60
        while not os.path.exists(marker):
            if holder.poll() is not None or time.time() > deadline:
                holder.kill()
                holder.wait()
                raise AssertionError(f"the helper could not hold {path} "
                                     f"({describe_exit(holder.poll())})")
            time.sleep(0.05)
        return holder

    def reg_query(self, key):
        """The values of a key as {name: (type, data)}, or None when it does not exist (reg.exe
        then ends with exit code 1); any other end of reg.exe fails the test."""
        code, output, errors = self.wine("reg", "query", key)
        if code == 1:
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
                                         "/f")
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
