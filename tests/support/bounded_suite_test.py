#!/usr/bin/env python3
"""The suite runner ends whatever a suite leaves behind, keeps to its deadline, and gives each
suite an X display of its own."""
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bounded_suite.py")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run(*args, timeout=60):
    """Runs the runner; gives (exit status, stderr, seconds). Its output pipe must close too."""
    start = time.monotonic()
    done = subprocess.run([sys.executable, RUNNER, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, text=True)
    return done.returncode, done.stderr, time.monotonic() - start


class BoundedSuiteTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.pids = os.path.join(self.dir.name, "pids")

    def tearDown(self):
        self.dir.cleanup()

    def left_pids(self):
        with open(self.pids) as f:
            return [int(line) for line in f if line.strip()]

    def test_ends_what_the_command_leaves_behind(self):
        # One process in a session of its own, one that ignores SIGTERM; both hold the output pipe.
        script = (f"setsid sh -c 'echo $$ >> {self.pids}; exec sleep 1000' & "
                  f"sh -c 'trap \"\" TERM; echo $$ >> {self.pids}; while :; do sleep 1; done' & "
                  f"sleep 0.5; exit 3")
        status, err, _ = run("--deadline", "60", "sh", "-c", script)
        self.assertEqual(status, 3, err)
        pids = self.left_pids()
        self.assertEqual(len(pids), 2)
        self.assertFalse(any(alive(p) for p in pids), err)
        self.assertIn("still running after the command", err)

    def test_deadline_ends_a_hung_suite(self):
        script = f"echo $$ >> {self.pids}; exec sleep 1000"
        status, err, seconds = run("--deadline", "1", "sh", "-c", script)
        self.assertEqual(status, 124, err)
        self.assertIn("deadline of 1 s passed", err)
        self.assertLess(seconds, 30)
        self.assertFalse(alive(self.left_pids()[0]))

    def test_suites_started_together_get_displays_of_their_own(self):
        # Each suite holds its display until all eight have one, so they all run at once.
        probe = (f"xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && "
                 f"echo $DISPLAY >> {self.pids} && "
                 f"for i in $(seq 600); do [ $(wc -l < {self.pids}) -ge 8 ] && exit 0; sleep 0.1; done; "
                 f"exit 1")
        runners = [subprocess.Popen([sys.executable, RUNNER, "--x", "sh", "-c", probe],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                   for _ in range(8)]
        for r in runners:
            _, err = r.communicate(timeout=120)
            self.assertEqual(r.returncode, 0, err)
        with open(self.pids) as f:
            displays = f.read().split()
        self.assertEqual(len(displays), 8)
        self.assertEqual(len(set(displays)), 8, displays)

    def test_a_display_another_server_serves_is_skipped_and_a_dead_ones_socket_reused(self):
        # A number far from the ones other suites use: a live listener on its abstract socket
        # (as an X server has), and a socket file nobody listens on at the next number.
        first = 3000 + os.getpid() % 1000 * 4
        live = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        live.bind(f"\0/tmp/.X11-unix/X{first}")
        live.listen()
        stale_path = f"/tmp/.X11-unix/X{first + 1}"
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(stale_path)
        stale.close()
        try:
            done = subprocess.run([sys.executable, RUNNER, "--x", "sh", "-c", "echo $DISPLAY"],
                                  env={**os.environ, "QN_DISPLAY_FIRST": str(first)},
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.strip(), f":{first + 1}")
        finally:
            live.close()
            if os.path.exists(stale_path):  # the runner has ended its server by now
                os.unlink(stale_path)


if __name__ == "__main__":
    unittest.main()
