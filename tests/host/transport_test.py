#!/usr/bin/env python3
"""The web host's connection limits against a local client without the token: connections that
pipeline and never read, bodies that never come and heads that never end must not lock the page
out, and a request with two Origin headers is refused.

Usage: transport_test.py <build folder> [unittest arguments]

Loopback only; the attack is bounded in connections and in time."""
import os
import select
import socket
import statistics
import threading
import time

import skipping  # beside this file
from protocol_test import PAGE_DIR, EventReader, HostTestCase, raw_exchange, status_of

PIPELINERS = 70
PIPELINED_REQUESTS = 40
# Alone, a reader asks for more answers than the socket buffers of both ends hold (4 MB at most
# on Linux), so that the host's sends must wait for it.
LONE_PIPELINED_REQUESTS = 200
SLOW_BODIES = 70
IDLE_HEADS = 100
ATTACK_SECONDS = 20
PIPELINER_SECONDS = 4
# However the host turns them away, the attackers make no more connections than this in all.
MAX_ATTACK_CONNECTIONS = 40000


def page_script():
    """The path of the page's script (the largest answer the page has), else the page itself."""
    for folder, _, names in os.walk(PAGE_DIR):
        for name in sorted(names):
            if name.endswith(".js"):
                full = os.path.join(folder, name)
                return "/" + os.path.relpath(full, PAGE_DIR).replace(os.sep, "/")
    return "/"


class Attack:
    """Connections without the token, each kept as it is until the host closes it, then made again
    while the attack lasts: pipeliners that never read, heads whose body never comes, and heads
    that never end. A pipeliner cannot see the host close it (the close waits behind the answers
    it never reads), so it is made again after PIPELINER_SECONDS."""

    def __init__(self, setup):
        self.setup = setup
        host = setup.host.encode()
        script = page_script().encode()
        self.payloads = {
            "pipeliner": b"".join(b"GET " + script + b" HTTP/1.1\r\nHost: " + host + b"\r\n\r\n"
                                  for _ in range(PIPELINED_REQUESTS)),
            "slow body": (b"POST /ipc/setup_context HTTP/1.1\r\nHost: " + host +
                          b"\r\nContent-Length: 1000\r\n\r\n{"),
            "idle head": b"GET / HTTP/1.1\r\nHost: " + host[:5],
        }
        self.counts = {"pipeliner": PIPELINERS, "slow body": SLOW_BODIES, "idle head": IDLE_HEADS}
        self.made = 0
        self.closed_by_host = 0
        self.renewed = 0
        self.refused = 0
        self.open = {}  # fd: (kind, socket, when made)
        self.poller = select.poll()
        self.running = True
        self.connected = threading.Event()  # every first connection made
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _connect(self, kind):
        if self.made >= MAX_ATTACK_CONNECTIONS:
            return
        self.made += 1
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small receive buffer, so that a reader that does not read stops the host's sends soon.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(5)
        try:
            sock.connect(("127.0.0.1", self.setup.port))
            sock.sendall(self.payloads[kind])
        except OSError:
            self.refused += 1
            sock.close()
            return
        self.open[sock.fileno()] = (kind, sock, time.monotonic())
        self.poller.register(sock.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)

    def _again(self, fd):
        kind, sock, _ = self.open.pop(fd)
        self.poller.unregister(fd)
        sock.close()
        if self.running:
            self._connect(kind)

    def _run(self):
        for kind, count in self.counts.items():
            for _ in range(count):
                self._connect(kind)
        self.connected.set()
        while self.running:
            for fd, _ in self.poller.poll(100):
                self.closed_by_host += 1
                self._again(fd)
            old = time.monotonic() - PIPELINER_SECONDS
            for fd in [fd for fd, (kind, _, made) in self.open.items()
                       if kind == "pipeliner" and made < old]:
                self.renewed += 1
                self._again(fd)

    def start(self):
        self.thread.start()

    def stop(self):
        self.running = False
        self.thread.join(10)
        for _, sock, _ in self.open.values():
            sock.close()
        self.open.clear()


class PageCalls:
    """The page's calls, each on a new connection with the token, made one after another."""

    def __init__(self, setup):
        self.setup = setup
        self.results = []  # (status or the error, seconds)

    def one(self):
        began = time.monotonic()
        try:
            status, _, _ = self.setup.call("setup_context")
        except OSError as error:
            status = repr(error)
        self.results.append((status, time.monotonic() - began))

    def for_seconds(self, seconds, pause=0.1):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.one()
            time.sleep(pause)

    def failures(self):
        return [result for result in self.results if result[0] != 200]

    def summary(self):
        times = [seconds for _, seconds in self.results]
        return (f"{len(self.results)} calls, median {statistics.median(times) * 1000:.0f} ms, "
                f"slowest {max(times) * 1000:.0f} ms")


class ConnectionLimits(HostTestCase):
    def test_the_page_gets_every_answer_under_clients_that_hold_connections(self):
        setup = self.start()
        setup.call("setup_context")  # the page's first call starts the host's page clock
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        self.assertTrue(stream.wait_for(": connected"))
        quiet = PageCalls(setup)
        for _ in range(10):
            quiet.one()
        self.assertEqual(quiet.failures(), [])

        attack = Attack(setup)
        attack.start()
        self.addCleanup(attack.stop)
        self.assertTrue(attack.connected.wait(60), "the attack could not connect")
        calls = PageCalls(setup)
        calls.for_seconds(ATTACK_SECONDS)
        print(f"\nwithout the attack: {quiet.summary()}\nunder the attack: {calls.summary()}; "
              f"{attack.made} attacking connections made, {attack.closed_by_host} closed by the "
              f"host, {attack.renewed} pipeliners made again, {attack.refused} refused at once",
              flush=True)
        self.assertEqual(calls.failures(), [])
        # Slow (the page's connection waits behind the attackers' in the listener's queue), but
        # answered: the calls went on through the whole attack.
        self.assertGreaterEqual(len(calls.results), 3)
        # The attackers were turned away and came back: every slot stayed under pressure, and no
        # slow body or idle head kept its slot for the whole attack.
        self.assertGreaterEqual(attack.closed_by_host, SLOW_BODIES + IDLE_HEADS)
        self.assertGreater(attack.renewed, PIPELINERS)
        self.assertLess(attack.made, MAX_ATTACK_CONNECTIONS,
                        "the attack ran out of connections before its end")
        # The page's own event stream, which has shown the token, is never turned away.
        self.assertTrue(stream.thread.is_alive(), "the page's event stream was closed")
        self.assertIsNone(setup.proc.poll())

        # The user's Close still works while the attack goes on.
        status, value, _ = setup.call("exit_setup")
        self.assertEqual((status, value), (200, None))
        self.assertEqual(setup.wait(30), 0)

    def test_a_reader_that_does_not_read_is_cut_within_a_bounded_time(self):
        setup = self.start()
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", setup.port))
        request = f"GET {page_script()} HTTP/1.1\r\nHost: {setup.host}\r\n\r\n".encode()
        sock.sendall(request * LONE_PIPELINED_REQUESTS)
        # Nothing else presses on the host: only its own send time (10 s) can end the answers.
        time.sleep(15)
        received, ended = b"", False
        sock.settimeout(10)
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    ended = True
                    break
                received += chunk
        except ConnectionResetError:
            ended = True
        except socket.timeout:
            pass
        answers = received.count(b"HTTP/1.1 200 OK\r\n")
        print(f"\n{answers} of {LONE_PIPELINED_REQUESTS} answers had gone out when the host cut "
              f"the reader", flush=True)
        # A host still waiting in its send would have sent every answer once the reader read.
        self.assertTrue(ended, "the connection was still open after 25 s")
        self.assertLess(answers, LONE_PIPELINED_REQUESTS)
        self.assertIsNone(setup.proc.poll())

    def test_two_origin_headers_are_refused(self):
        setup = self.start()
        own = setup.origin
        cases = [
            ("own origin then a foreign one", [own, "http://attacker.example"]),
            ("a foreign origin then the own one", ["http://attacker.example", own]),
            ("own origin twice", [own, own]),
        ]
        for what, origins in cases:
            with self.subTest(what):
                head = (f"POST /ipc/exit_setup HTTP/1.1\r\nHost: {setup.host}\r\n"
                        f"X-Setup-Token: {setup.token}\r\nContent-Length: 2\r\n"
                        "Connection: close\r\n")
                head += "".join(f"Origin: {origin}\r\n" for origin in origins)
                answer = raw_exchange(setup.port, (head + "\r\n{}").encode())
                self.assertEqual(status_of(answer), 403)
                self.assertNotIn(b"access-control", answer.lower())
        time.sleep(1)
        self.assertIsNone(setup.proc.poll(), "a request with two Origin headers ended the setup")
        # One Origin, the host's own, is what the page sends: that exit_setup goes through.
        status, value, _ = setup.call("exit_setup", headers={"Origin": own})
        self.assertEqual((status, value), (200, None))
        self.assertEqual(setup.wait(30), 0)


if __name__ == "__main__":
    skipping.main()
