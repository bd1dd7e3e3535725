#!/usr/bin/env python3
"""The web host of the built setup program, driven under Wine from a real HTTP client.

Usage: protocol_test.py <build folder> [unittest arguments]

Everything runs in a private copy of the build's Wine prefix, so installs and uninstalls touch
neither the shared prefix nor the other tests."""
import http.client
import json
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

import skipping  # beside this file
from wine_prefix import (ExitCode, Prefix, WineDidNotStart, describe_exit,  # beside this file
                         read_tail, wine_start_failed)

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = os.path.join(BUILD, "vorlen-setup.exe")
HELPERS = os.path.join(BUILD, "tests")
PAGE_DIR = (os.path.join(SOURCE, "ui", "dist")
            if os.path.exists(os.path.join(SOURCE, "ui", "dist", "index.html"))
            else os.path.join(SOURCE, "src", "shell", "fallback_page"))
CONTENT_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                 ".svg": "image/svg+xml"}
CONFIGURED_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class EventReader:
    """An open /events stream whose events a thread collects."""

    def __init__(self, setup, token=None):
        self.sock = socket.create_connection(("127.0.0.1", setup.port), timeout=60)
        self.sock.sendall((f"GET /events?token={token or setup.token} HTTP/1.1\r\n"
                           f"Host: 127.0.0.1:{setup.port}\r\n\r\n").encode())
        self.raw = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                with self.lock:
                    self.raw += chunk
        except OSError:
            return

    def text(self):
        with self.lock:
            return self.raw.decode("utf-8", "replace")

    def wait_for(self, marker, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if marker in self.text():
                return True
            time.sleep(0.02)
        return False

    def outcomes(self):
        """The outcome events so far, parsed."""
        return [json.loads(data) for name, data in self.events() if name == "setup://outcome"]

    def wait_for_outcome(self, ok, timeout=60):
        """The first outcome event whose "ok" is `ok` (a stream opened after a run hears that
        run's outcome again first), once it has come; None when none came in time. Every event
        of a run goes out before its outcome, on this stream's own socket."""
        deadline = time.time() + timeout
        while True:
            found = [outcome for outcome in self.outcomes() if outcome.get("ok") is ok]
            if found or time.time() >= deadline:
                return found[0] if found else None
            time.sleep(0.02)

    def events(self):
        """(event name, data text) of every event so far."""
        body = self.text().split("\r\n\r\n", 1)[-1]
        found = []
        for block in body.split("\n\n"):
            name, data = None, []
            for line in block.split("\n"):
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    data.append(line[6:])
            if name:
                found.append((name, "\n".join(data)))
        return found

    def close(self):
        # shutdown() first: a bare close() leaves the reading thread's recv holding the socket
        # open, so the host would never see the reader go.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Setup:
    """One run of the setup program with no window, its address read from the address file."""

    def __init__(self, prefix, args=(), browser="none", extra_env=None, program=None):
        self.prefix = prefix
        self.folder = tempfile.mkdtemp(prefix="setup-", dir=prefix.root)
        self.url_file = os.path.join(self.folder, "url.txt")
        self.trace = os.path.join(self.folder, "trace.txt")
        env = dict(prefix.env, VORLEN_SETUP_BROWSER=browser,
                   VORLEN_SETUP_URL_FILE=winpath(self.url_file),
                   VORLEN_SETUP_LAUNCH_TRACE=winpath(self.trace))
        env.update(extra_env or {})
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        args = prefix.setup_log_arguments(args)
        self.log = args[args.index("--log") + 1] if "--log" in args else ""
        self.address = None
        # A start that Wine failed (exit code 1, nothing written) is tried once more.
        for attempt in (1, 2):
            self.stderr = open(self.stderr_path, "wb")
            self.started = time.monotonic()
            self.proc = prefix.start(program or EXE, *args, env=env, stderr=self.stderr)
            self.wait_for_address()
            if self.address or not wine_start_failed(self.proc.poll(), "", self.stderr_text(),
                                                     speaks_on_failure=True):
                break
            self.stderr.close()
        else:
            raise WineDidNotStart(f"Wine did not start {program or EXE} (twice; "
                                  f"{describe_exit(self.proc.poll())}, nothing on standard error)")
        if self.address:
            self.origin, self.token = self.address.split("/#", 1)
            self.port = int(self.origin.rsplit(":", 1)[1])
            self.host = f"127.0.0.1:{self.port}"

    def wait_for_address(self):
        deadline = time.time() + 60
        while time.time() < deadline and self.proc.poll() is None:
            if os.path.exists(self.url_file):
                with open(self.url_file) as f:
                    self.address = f.read()
                break
            time.sleep(0.02)

    def log_text(self):
        """The run's log (its Windows path names a file under Z:)."""
        return read_tail(self.log[2:].replace("\\", "/")) if self.log.startswith("Z:") else ""

    def pid(self):
        """The Windows process id, from the launch trace."""
        with open(self.trace) as f:
            return int(f.readline().split(" ", 1)[0])

    def request(self, method, path, body=None, headers=None, host=None, token=None,
                send_token=True):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", host or self.host)
        if send_token:
            connection.putheader("X-Setup-Token", token or self.token)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        connection.endheaders(data)
        response = connection.getresponse()
        content = response.read()
        connection.close()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, content

    def call(self, command, arguments=None, **kwargs):
        body = "" if arguments is None else (arguments if isinstance(arguments, str)
                                             else json.dumps(arguments))
        status, headers, content = self.request("POST", "/ipc/" + command, body, **kwargs)
        text = content.decode()
        try:
            value = json.loads(text)
        except ValueError:
            value = text
        return status, value, headers

    def wait(self, timeout=30):
        """The exit code, or None when the setup still runs after `timeout`; then what it and
        its prefix were doing goes to the test's output."""
        try:
            return ExitCode(self.proc.wait(timeout))
        except subprocess.TimeoutExpired:
            print(self.prefix.hang_report(["the setup", *self.proc.args[1:]], timeout,
                                          self.stderr_text(),
                                          self.log[2:].replace("\\", "/") if self.log else None),
                  file=sys.stderr)
            return None

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()


def raw_exchange(port, data, timeout=30):
    """Sends bytes as they are; returns everything the host sends until it closes."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        sock.sendall(data)
        received = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return received
            received += chunk
    except (ConnectionResetError, BrokenPipeError):
        return received
    finally:
        sock.close()


def status_of(raw):
    return int(raw.split(b" ", 2)[1]) if raw.startswith(b"HTTP/1.1 ") else 0


class HostTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "host")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def start(self, *args, **kwargs):
        setup = Setup(self.prefix, *args, **kwargs)
        self.addCleanup(setup.close)
        self.assert_listening(setup)
        return setup

    def start_program(self, program, *args):
        setup = Setup(self.prefix, args, program=program)
        self.addCleanup(setup.close)
        self.assert_listening(setup)
        return setup

    def assert_listening(self, setup):
        if setup.address:
            return
        trace = ""
        if os.path.exists(setup.trace):
            with open(setup.trace, encoding="utf-8", errors="replace") as f:
                trace = f.read()
        self.fail(f"the setup wrote no address ({describe_exit(setup.proc.poll())}); "
                  f"standard error: {setup.stderr_text()!r}; launch trace: {trace!r}; "
                  f"log: {setup.log_text()!r}; processes of the prefix:\n"
                  f"{self.prefix.describe_processes()}")

    def start_vorlen(self):
        """A stand-in Vorlen running from the install folder, until the test ends."""
        os.makedirs(self.prefix.install_dir, exist_ok=True)
        target = os.path.join(self.prefix.install_dir, "vorlen.exe")
        shutil.copy(os.path.join(HELPERS, "sleeper.exe"), target)
        proc = self.prefix.start(target, "-1")

        def stop():
            proc.kill()
            proc.wait()
        self.addCleanup(stop)
        return proc


class Security(HostTestCase):
    def test_refused_requests_change_nothing(self):
        setup = self.start()
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        self.assertTrue(stream.wait_for(": connected"))
        install = json.dumps({"options": {"desktopShortcut": True}})
        cases = [
            ("no token", dict(send_token=False)),
            ("wrong token", dict(token="0" * 64)),
            ("token one digit short", dict(token=setup.token[:-1])),
            ("rebinding host", dict(host=f"attacker.example:{setup.port}")),
            ("localhost host", dict(host=f"localhost:{setup.port}")),
            ("other origin", dict(headers={"Origin": "http://attacker.example"})),
            ("other port origin", dict(headers={"Origin": f"http://127.0.0.1:{setup.port + 1}"})),
        ]
        for what, kwargs in cases:
            with self.subTest(what):
                for command, body in (("install", install), ("exit_setup", "{}"),
                                      ("plugin:window|close", "{}")):
                    status, _, headers = setup.call(command, body, **kwargs)
                    self.assertEqual(status, 403, command)
                    self.assertFalse([h for h in headers if h.startswith("access-control")])
        # Nothing ran: the program is alive, no event was sent, nothing was installed.
        time.sleep(1)
        self.assertIsNone(setup.proc.poll())
        self.assertEqual(stream.events(), [])
        self.assertFalse(os.path.exists(os.path.join(self.prefix.install_dir, "vorlen.exe")))
        status, context, _ = setup.call("setup_context")
        self.assertEqual(status, 200)
        self.assertIsNone(context["installedVersion"])

    def test_event_stream_needs_the_token(self):
        setup = self.start()
        for path in ("/events", "/events?token=" + "0" * 64, "/events?token="):
            with self.subTest(path):
                status, _, _ = setup.request("GET", path, send_token=False)
                self.assertEqual(status, 403)
        status, _, _ = setup.request("GET", "/events?token=" + setup.token, send_token=False,
                                     host=f"evil.example:{setup.port}")
        self.assertEqual(status, 403)

    def test_assets_need_the_host_but_no_token(self):
        setup = self.start()
        status, _, _ = setup.request("GET", "/", send_token=False)
        self.assertEqual(status, 200)
        status, _, _ = setup.request("GET", "/", send_token=False, host="attacker.example")
        self.assertEqual(status, 403)

    def test_window_operations(self):
        setup = self.start()
        for operation in ("minimize", "start_dragging", "toggle_maximize"):
            with self.subTest(operation):
                status, value, _ = setup.call("plugin:window|" + operation)
                self.assertEqual((status, value), (200, None))
        for operation in ("plugin:window|set_size", "plugin:window|set_title",
                          "plugin:event|emit", "plugin:shell|open"):
            with self.subTest(operation):
                status, _, _ = setup.call(operation, {"title": "x"})
                self.assertEqual(status, 403)
        self.assertIsNone(setup.proc.poll())


class Commands(HostTestCase):
    def test_unknown_command(self):
        setup = self.start()
        for name in ("setup_contextx", "Setup_Context", "run_install"):
            with self.subTest(name):
                status, value, _ = setup.call(name)
                self.assertEqual((status, value), (404, f"Command {name} not found"))

    def test_argument_errors_do_nothing(self):
        setup = self.start()
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        self.assertTrue(stream.wait_for(": connected"))
        cases = [
            ("install", {"options": {}}, "missing field `desktopShortcut`"),
            ("install", {}, "command install missing required key options"),
            ("install", {"options": {"desktopShortcut": "true"}}, "expected a boolean"),
            ("uninstall", {"options": {"removeClips": True}}, "missing field `removeSettings`"),
            ("install", "{not json", "not JSON"),
        ]
        for command, arguments, reason in cases:
            with self.subTest(command=command, arguments=arguments):
                status, value, _ = setup.call(command, arguments)
                self.assertEqual(status, 400)
                self.assertIsInstance(value, str)
                if command in ("install", "uninstall") and reason != "not JSON":
                    self.assertTrue(value.startswith(
                        f"invalid args `options` for command `{command}`: "), value)
                self.assertTrue(value.endswith(reason) or reason in value, value)
        time.sleep(0.5)
        self.assertEqual(stream.events(), [])
        self.assertFalse(os.path.exists(os.path.join(self.prefix.install_dir, "vorlen.exe")))

    def test_setup_context_is_compact_and_repeatable(self):
        setup = self.start()
        _, _, first = setup.request("POST", "/ipc/setup_context", "")
        _, _, second = setup.request("POST", "/ipc/setup_context", "{}")
        self.assertEqual(first, second)
        value = json.loads(first)
        # The survey's eight members first, always in their order; what was added after them.
        self.assertEqual(list(value), ["mode", "version", "installedVersion", "installDir",
                                       "isPayloadAvailable", "isVorlenRunning",
                                       "hasDesktopShortcut", "clips", "installedIsNewer",
                                       "desktopShortcut", "closingGraceSeconds", "language",
                                       "windowsVersion", "windowsBuild", "logPath"])
        # The host's starting rules of the install screen: the shortcut ticked for a first
        # install, as it is for a reinstall; a wait of 8 s for a running Vorlen.
        self.assertIs(value["desktopShortcut"],
                      value["hasDesktopShortcut"] or not value["installedVersion"])
        self.assertEqual(value["closingGraceSeconds"], 8)
        self.assertEqual(first, json.dumps(value, separators=(",", ":"),
                                           ensure_ascii=False).encode())
        self.assertEqual(value["mode"], "install")
        self.assertEqual(value["version"], "0.1.0")
        self.assertIsNone(value["clips"])


class Install(HostTestCase):
    """The one class that installs: everything of it happens in the private prefix."""

    def test_install_events_reach_every_stream_while_bad_requests_fail(self):
        self.start_vorlen()  # the install then waits for it to close: a pipeline that takes time
        setup = self.start()
        status, context, _ = setup.call("setup_context")
        self.assertEqual(status, 200)
        self.assertTrue(context["isVorlenRunning"])
        streams = [EventReader(setup), EventReader(setup)]
        for stream in streams:
            self.addCleanup(stream.close)
            self.assertTrue(stream.wait_for(": connected"))
        result = {}

        def install():
            # An extra member is ignored.
            result["answer"] = setup.call(
                "install", {"options": {"desktopShortcut": True, "extra": 1}, "more": [1]})
        worker = threading.Thread(target=install)
        worker.start()
        self.assertTrue(streams[0].wait_for('"percent":2.0'))
        bad = [
            (b"NONSENSE\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: " + setup.host.encode() + b"\r\nX: " + b"a" * 20000 +
             b"\r\n\r\n", 431),
            (b"POST /ipc/install HTTP/1.1\r\nHost: " + setup.host.encode() +
             b"\r\nX-Setup-Token: " + setup.token.encode() +
             b"\r\nContent-Length: 100000\r\n\r\n", 413),
            (b"GET / HTTP/3.0\r\nHost: " + setup.host.encode() + b"\r\n\r\n", 505),
            (b"\x00\xff\xfe\r\n\r\n", 400),
        ]
        for data, expected in bad:
            with self.subTest(data=data[:30]):
                self.assertEqual(status_of(raw_exchange(setup.port, data)), expected)
        status, value, _ = setup.call("install", "{\"options\": ")
        self.assertEqual(status, 400)
        # The main thread still answers while the pipeline runs.
        status, context, _ = setup.call("setup_context")
        self.assertEqual(status, 200)
        self.assertTrue(worker.is_alive(), "the install ended before the checks were done")
        worker.join(120)
        status, value, _ = result["answer"]
        self.assertEqual((status, value), (200, None))
        self.assertIsNone(setup.proc.poll())
        for index, stream in enumerate(streams):
            with self.subTest(stream=index):
                self.assertTrue(stream.wait_for('"ok":true'))
                events = stream.events()
                # The run's progress, then how it ended.
                self.assertEqual(events[-1], ("setup://outcome", '{"ok":true}'))
                events = events[:-1]
                self.assertTrue(all(name == "setup://progress" for name, _ in events))
                payloads = [json.loads(data) for _, data in events]
                percents = [p["percent"] for p in payloads]
                self.assertEqual(percents, sorted(percents))
                self.assertEqual(list(payloads[0]), ["percent", "label", "step"])
                # Every event names its step by key beside the English label.
                self.assertEqual({p["step"] for p in payloads},
                                 {"closing", "copying", "addingUninstaller", "creatingShortcuts",
                                  "registering", "done"})
                self.assertIn('data: {"percent":2.0,"label":"Closing Vorlen","step":"closing"}',
                              stream.text())
                self.assertIn('data: {"percent":100.0,"label":"Done","step":"done"}',
                              stream.text())
        self.assertEqual(streams[0].events(), streams[1].events())
        status, context, _ = setup.call("setup_context")
        self.assertEqual(context["installedVersion"], "0.1.0")
        self.assertTrue(context["hasDesktopShortcut"])


class Assets(HostTestCase):
    def page_files(self):
        for folder, _, names in os.walk(PAGE_DIR):
            for name in names:
                full = os.path.join(folder, name)
                yield "/" + os.path.relpath(full, PAGE_DIR).replace(os.sep, "/"), full

    def test_types_policy_and_encoding(self):
        setup = self.start()
        for path, full in self.page_files():
            with self.subTest(path):
                with open(full, "rb") as f:
                    raw = f.read()
                status, headers, body = setup.request("GET", path, send_token=False)
                self.assertEqual(status, 200)
                self.assertEqual(body, raw)
                ext = os.path.splitext(path)[1]
                self.assertEqual(headers["content-type"], CONTENT_TYPES[ext])
                self.assertNotIn("content-encoding", headers)
                self.assertFalse([h for h in headers if h.startswith("access-control")])
                if ext == ".html":
                    policy = headers["content-security-policy"]
                    self.assertTrue(policy.startswith(CONFIGURED_POLICY + "; script-src 'self' "))
                    self.assertTrue(policy.endswith("; connect-src 'self'"))
                    self.assertIn("'sha256-", policy)
                else:
                    self.assertNotIn("content-security-policy", headers)
                status, headers, body = setup.request(
                    "GET", path, send_token=False, headers={"Accept-Encoding": "gzip, br"})
                self.assertEqual(headers.get("content-encoding"), "br")
                decoded = subprocess.run(["brotli", "-d", "-c"], input=body,
                                         stdout=subprocess.PIPE, check=True).stdout
                self.assertEqual(decoded, raw)

    def test_unknown_paths_get_the_page(self):
        setup = self.start()
        with open(os.path.join(PAGE_DIR, "index.html"), "rb") as f:
            index = f.read()
        for path in ("/", "/install", "/no/such/file.js", "/index", "/%41"):
            with self.subTest(path):
                status, headers, body = setup.request("GET", path, send_token=False)
                self.assertEqual(status, 200)
                self.assertEqual(body, index)
                self.assertEqual(headers["content-type"], "text/html")
                self.assertIn("content-security-policy", headers)


def command_line_processes(marker, program="cmd", prefix=None):
    """The running processes of `program` that mention `marker` (not followed by another digit:
    "...-12" is not "...-123"), as {Linux pid: command line}; with `prefix`, only those of that
    Wine prefix (Wine shows a Windows process's command line as its Linux one; other prefixes
    run other tests' programs with the same Windows process ids)."""
    found = {}
    mentions = re.compile(re.escape(marker) + r"(?!\d)")
    ours = set(prefix.processes()) if prefix else None
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or (ours is not None and int(entry) not in ours):
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        first = line.split(" ", 1)[0].strip('"').lower()
        if (first.endswith(program.lower()) or first.endswith(program.lower() + ".exe")) \
                and mentions.search(line):
            found[int(entry)] = line
    return found


def command_lines(marker, program="cmd", prefix=None):
    """The command lines of running processes of `program` that mention `marker`."""
    return list(command_line_processes(marker, program, prefix).values())


class Lifecycle(HostTestCase):
    def webview_dir(self, setup):
        return os.path.join(self.prefix.temp, f"vorlen-setup-webview-{setup.pid()}")

    def windows_path(self, path):
        drive_c = os.path.join(self.prefix.path, "drive_c")
        return "C:\\" + os.path.relpath(path, drive_c).replace("/", "\\")

    def exit_and_find_cleanup(self, setup):
        webview = self.webview_dir(setup)
        os.makedirs(webview, exist_ok=True)
        # An earlier test's setup may have had the same Windows process id, and its cleanup may
        # still be waiting: only an interpreter that was not there before is this setup's.
        earlier = set(command_line_processes(self.cleanup_marker(setup), prefix=self.prefix))
        status, value, _ = setup.call("exit_setup")
        self.assertEqual((status, value), (200, None))
        self.assertEqual(setup.wait(), 0)
        lines = self.cleanup_lines(setup, earlier)
        self.assertEqual(len(lines), 1, "no cleanup interpreter started")
        return lines[0], webview

    def cleanup_marker(self, setup):
        return f"vorlen-setup-webview-{setup.pid()}"

    def cleanup_lines(self, setup, earlier=frozenset()):
        """The command lines of the running cleanup interpreters that name the setup's process
        id and were not among `earlier` (Linux pids), once there is one."""
        lines = []
        for _ in range(50):
            found = command_line_processes(self.cleanup_marker(setup), prefix=self.prefix)
            lines = [line for pid, line in found.items() if pid not in earlier]
            if lines:
                break
            time.sleep(0.05)
        return lines

    def test_exit_setup_in_update_mode_removes_the_setup_itself(self):
        program = os.path.join(self.prefix.temp, "vorlen-setup-download.exe")
        shutil.copy(EXE, program)
        setup = self.start_program(program, "--update")
        line, webview = self.exit_and_find_cleanup(setup)
        # The setup renames itself to a name of its run before it ends, and the cleanup deletes
        # that name only: a new download written to the old name meanwhile is never touched.
        renamed = re.search(r"vorlen-setup-download\.exe\.[0-9-]+\.exe", line)
        self.assertIsNotNone(renamed, line)
        renamed = os.path.join(self.prefix.temp, renamed.group(0))
        removals = (f'rmdir /s /q "{self.windows_path(webview)}" 2>nul & '
                    f'del /f /q "{self.windows_path(renamed)}" 2>nul')
        expected = (f'/D /V:OFF /C "ping -n 4 127.0.0.1 >nul & {removals} & '
                    f'ping -n 6 127.0.0.1 >nul & {removals}"')
        # The Linux view of the command line is the argument vector: its quotes are gone.
        self.assertTrue(line.replace('"', "").endswith(expected.replace('"', "")), line)
        self.assertFalse(os.path.exists(program))
        deadline = time.time() + 20
        while time.time() < deadline and (os.path.exists(renamed) or os.path.exists(webview)):
            time.sleep(0.2)
        self.assertFalse(os.path.exists(renamed))
        self.assertFalse(os.path.exists(webview))

    def test_exit_setup_in_install_mode_keeps_the_setup(self):
        setup = self.start()
        line, webview = self.exit_and_find_cleanup(setup)
        self.assertIn(self.windows_path(webview), line)
        self.assertNotIn("vorlen-setup.exe", line)

    def test_exit_setup_answers_and_ends_with_zero(self):
        setup = self.start()
        status, value, _ = setup.call("exit_setup")
        self.assertEqual((status, value), (200, None))
        self.assertEqual(setup.wait(), 0)
        self.assertIn(f"listening on {setup.origin}/", setup.stderr_text())
        self.assertNotIn(setup.token, setup.stderr_text())

    def test_browser_ending_is_the_users_close(self):
        log = os.path.join(self.prefix.root, "browser.log")
        setup = self.start(browser=winpath(os.path.join(HELPERS, "fake_browser.exe")),
                           extra_env={"VORLEN_FAKE_BROWSER_LOG": winpath(log),
                                      "VORLEN_FAKE_BROWSER_MS": "3000"})
        webview = self.webview_dir(setup)
        os.makedirs(webview, exist_ok=True)
        self.assertEqual(setup.wait(), 0)
        with open(log, encoding="utf-8") as f:
            line = f.readline().strip()
        # The browser's frame is the window's: the page learns it from the address.
        self.assertIn(f" --app={setup.origin}/?framed#{setup.token} ", line)
        self.assertIn(f'"--user-data-dir=', line)
        self.assertIn(f"vorlen-setup-webview-{setup.pid()}\"", line)
        self.assertRegex(line, r"--window-size=\d+,\d+ --window-position=-?\d+,-?\d+ "
                               r"--lang=[\w-]+ --no-first-run")
        # Closing the window by its frame is the user's Close: the same cleanup as exit_setup.
        lines = self.cleanup_lines(setup)
        # Another prefix's cleanup may name the same process id: the deletion below is the proof.
        self.assertTrue(any(self.windows_path(webview) in line for line in lines),
                        "no cleanup interpreter started")
        deadline = time.time() + 20
        while time.time() < deadline and os.path.exists(webview):
            time.sleep(0.2)
        self.assertFalse(os.path.exists(webview))

    def test_exit_setup_ends_the_browser_it_started(self):
        setup = self.start(browser=winpath(os.path.join(HELPERS, "fake_browser.exe")),
                           extra_env={"VORLEN_FAKE_BROWSER_MS": "-1"})
        marker = f"--app={setup.origin}/?framed#{setup.token}"
        deadline = time.time() + 20
        while time.time() < deadline and not command_lines(marker, "fake_browser.exe"):
            time.sleep(0.05)
        self.assertEqual(len(command_lines(marker, "fake_browser.exe")), 1)
        status, value, _ = setup.call("exit_setup")
        self.assertEqual((status, value), (200, None))
        self.assertEqual(setup.wait(), 0)
        deadline = time.time() + 10
        while time.time() < deadline and command_lines(marker, "fake_browser.exe"):
            time.sleep(0.1)
        self.assertEqual(command_lines(marker, "fake_browser.exe"), [])

    def test_browser_that_cannot_start_fails_the_start(self):
        setup = Setup(self.prefix, browser="Z:\\no\\such\\browser.exe",
                      extra_env={"DISPLAY": ""})
        self.addCleanup(setup.close)
        code = setup.wait(60)
        self.assertNotIn(code, (None, 0))
        self.assertIn("failed to run Vorlen Setup: could not start the browser", setup.stderr_text())


if __name__ == "__main__":
    skipping.main()
