#!/usr/bin/env python3
"""The end of the page mode: exit_setup with the page's idle keep-alive connections still open
ends the setup with its own exit code, every time (a connection thread still ending while the
process ends can crash it under Wine).

Usage: clean_exit_test.py <build folder> [unittest arguments]"""
import http.client

import skipping  # beside this file
from protocol_test import HostTestCase
from wine_prefix import describe_exit

RUNS = 50
IDLE_CONNECTIONS = 8


class CleanExit(HostTestCase):
    def test_exit_with_idle_keep_alive_connections_ends_with_the_programs_code(self):
        endings = []
        for run in range(RUNS):
            setup = self.start()
            idle = []
            for _ in range(IDLE_CONNECTIONS):
                connection = http.client.HTTPConnection("127.0.0.1", setup.port, timeout=60)
                self.addCleanup(connection.close)
                connection.request("POST", "/ipc/setup_context", body="{}",
                                   headers={"Host": setup.host, "X-Setup-Token": setup.token})
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, 200)
                self.assertFalse(response.will_close, "the host closed a keep-alive connection")
                idle.append(connection)
            status, value, _ = setup.call("exit_setup")
            self.assertEqual((status, value), (200, None), f"run {run + 1}")
            code = setup.wait(30)
            endings.append(code)
            for connection in idle:
                connection.close()
            if code != 0:
                break
        bad = [(run + 1, describe_exit(code)) for run, code in enumerate(endings) if code != 0]
        self.assertEqual(bad, [], f"{len(endings)} runs")
        self.assertEqual(len(endings), RUNS)


if __name__ == "__main__":
    skipping.main()
