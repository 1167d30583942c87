#!/usr/bin/env python3
"""Runs one test suite's command and ends everything it started, within a deadline.

    bounded_suite.py [--x] [--deadline SECONDS] COMMAND [ARG...]

- With --x the command runs on an X display of its own (Xvfb + openbox). Suites share out the
  display numbers through a lock per number held for the suite's life (see start_xvfb), so
  suites started at the same moment never share or lose a display; Xvfb reports through
  -displayfd when it is ready.
- This process is a child subreaper: whatever the command leaves behind, even a process that was
  re-parented (a browser whose driver was stopped), comes back to it and is ended.
- Every stop is bounded: SIGTERM to every process below this one, a grace period, then SIGKILL.
- The whole run is bounded by the deadline (default: QN_SUITE_DEADLINE, else 600 s); a run that
  passes it is ended and exits with 124.
Exits with the command's own exit status otherwise.
"""
import ctypes
import fcntl
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 5.0
START_SECONDS = 30.0
DISPLAY_FIRST = int(os.environ.get("QN_DISPLAY_FIRST", "100"))  # where the search starts
DISPLAY_COUNT = 400
XVFB_ATTEMPTS = 3
CLAIMS = []  # the display number locks this suite holds


def log(text):
    print(f"bounded_suite: {text}", file=sys.stderr, flush=True)


def descendants():
    """Every live process below this one (children first), read from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        if fields[0] == b"Z":
            continue  # a zombie holds nothing; reaping takes it away
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found, queue = [], [os.getpid()]
    while queue:
        for child in parents.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def reap():
    """Collects every exited child without waiting."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def signal_all(sig):
    for pid in descendants():
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def end_everything():
    """SIGTERM to every process below this one, a grace period, then SIGKILL; all reaped."""
    left = [p for p in descendants() if process_name(p) not in ("Xvfb", "openbox")]
    if left:
        log("still running after the command: " + ", ".join(f"{process_name(p)} ({p})" for p in left))
    signal_all(signal.SIGTERM)
    deadline = time.monotonic() + GRACE_SECONDS
    while time.monotonic() < deadline:
        reap()
        if not descendants():
            return
        time.sleep(0.05)
    left = descendants()
    log(f"killing {len(left)} process(es) still running after {GRACE_SECONDS:.0f} s")
    signal_all(signal.SIGKILL)
    deadline = time.monotonic() + GRACE_SECONDS
    while time.monotonic() < deadline and descendants():
        reap()
        time.sleep(0.05)
    reap()


def xvfb_reported_display(read_end):
    """The display number an Xvfb started with -displayfd writes once it listens."""
    number = b""
    deadline = time.monotonic() + START_SECONDS
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            raise RuntimeError("Xvfb did not report a display")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb ended before it reported a display")
        number += chunk
    return number.decode().strip()


def display_in_use(number):
    """Whether another X server serves display `number`. A socket file nobody listens on any
    more (left by a server that was killed) is removed; the caller holds the number's claim."""
    if os.path.exists(f"/tmp/.X{number}-lock"):
        return True
    path = f"/tmp/.X11-unix/X{number}"
    for address in ("\0" + path, path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(address)
                return True
            except OSError:
                pass
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    return False


def start_xvfb():
    """Starts Xvfb on a display of this suite's own; gives the display name.

    The suites on this machine share out display numbers among themselves: a suite holds an
    exclusive lock on a file named after its number for as long as it runs (the kernel drops it
    when the suite ends, however it ends) and starts Xvfb on that number only, so two suites
    never probe for the same number at once. A number another X server serves is skipped.
    The server does not reset when its last client leaves (-noreset): the readiness probes
    below come and go before openbox connects, and a client that connects while the server
    resets is refused (seen as openbox failing to open its display on a busy machine)."""
    failures = 0
    for number in range(DISPLAY_FIRST, DISPLAY_FIRST + DISPLAY_COUNT):
        if failures == XVFB_ATTEMPTS:
            break
        claim = open(f"/tmp/.qn-display-{number}.lock", "a")
        try:
            fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            claim.close()
            continue
        if display_in_use(number):
            claim.close()
            continue
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        try:
            reported = xvfb_reported_display(read_end)
        except RuntimeError as e:
            reported = None
            log(f"Xvfb on :{number}: {e}")
        finally:
            os.close(read_end)
        if reported == str(number) and server.poll() is None:
            CLAIMS.append(claim)  # held until this process ends
            return f":{number}"
        failures += 1
        if server.poll() is None:
            server.kill()
        server.wait()
        claim.close()
    raise RuntimeError("Xvfb could not hold a display")


def window_manager_running(env):
    probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    return b"window id" in probe.stdout


def start_window_manager(env):
    """Starts openbox and waits until it manages the screen; if it ends or never comes up, its
    own words go into the error."""
    with tempfile.TemporaryFile() as output:
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                              stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + START_SECONDS
        while not window_manager_running(env):
            if wm.poll() is not None or time.monotonic() > deadline:
                output.seek(0)
                said = output.read().decode(errors="replace").strip()
                raise RuntimeError(f"openbox did not start: {said or 'nothing said'}")
            time.sleep(0.05)


def main(argv):
    deadline_seconds = float(os.environ.get("QN_SUITE_DEADLINE", "600"))
    with_x = False
    command = argv[1:]
    while command and command[0] in ("--x", "--deadline"):
        if command[0] == "--x":
            with_x, command = True, command[1:]
        elif len(command) > 1:
            deadline_seconds, command = float(command[1]), command[2:]
        else:
            command = []
    if not command:
        log("usage: bounded_suite.py [--x] [--deadline SECONDS] COMMAND [ARG...]")
        return 2

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        log(f"cannot become a subreaper: {os.strerror(ctypes.get_errno())}")
        return 1

    stop = {"signal": None}

    def on_signal(signum, _frame):
        stop["signal"] = signum

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    status = 1
    try:
        env = dict(os.environ)
        if with_x:
            env.pop("WAYLAND_DISPLAY", None)
            env["DISPLAY"] = start_xvfb()
            env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
            env.setdefault("NO_AT_BRIDGE", "1")
            start_window_manager(env)
        child = subprocess.Popen(command, env=env, start_new_session=True)
        deadline = time.monotonic() + deadline_seconds
        while True:
            code = child.poll()
            if code is not None:
                status = code if code >= 0 else 128 - code
                break
            if stop["signal"] is not None:
                log(f"stopped by signal {stop['signal']}")
                status = 128 + stop["signal"]
                break
            if time.monotonic() > deadline:
                log(f"deadline of {deadline_seconds:.0f} s passed; ending the suite")
                status = 124
                break
            reap()
            time.sleep(0.05)
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as e:
        log(str(e))
        status = 1
    finally:
        end_everything()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
