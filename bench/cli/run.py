#!/usr/bin/env python3
"""Command-line mode benchmarks: `--status` against curl fetching the same feed from the same
loopback server (wall time and peak RSS), and the peak RSS of `--update` on a fresh data
directory against curl downloading the same archive. Median of 20 runs each, interleaved, on all
cores and on two (CPUs 0 and 1). Prints figures and ratios; never fails a build.

usage: bench/cli/run.py [build-dir] [runs]   (default build/release and 20; build it first:
       cmake --preset release && cmake --build --preset release)
"""
import hashlib, http.server, io, os, random, shutil, socketserver, statistics, subprocess, sys, tarfile, tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
LAUNCHER = os.path.join(BUILD, "src", "main", "quor-nelith-launcher")
MIB = 1 << 20


class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass


def serve(folder):
    handler = lambda *a, **k: Quiet(*a, directory=folder, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def run_once(measure, cmd, env, cpus):
    """Wall seconds and peak RSS (KiB) of one run of `cmd`; stops on a non-zero exit."""
    out = subprocess.run([measure, cpus] + cmd, env=env, check=True, capture_output=True, text=True).stdout
    wall_us, rss_kib, code = (int(x) for x in out.split())
    if code != 0:
        sys.exit("failed (exit code %d): %s" % (code, " ".join(cmd)))
    return wall_us / 1e6, rss_kib


def medians(measure, commands, cpus):
    """Runs each (name, make_cmd_and_env) RUNS times, interleaved; the median wall time and RSS."""
    samples = {name: ([], []) for name, _ in commands}
    for _ in range(RUNS):
        for name, make in commands:
            cmd, env = make()
            wall, rss = run_once(measure, cmd, env, cpus)
            samples[name][0].append(wall)
            samples[name][1].append(rss)
    return {name: (statistics.median(w), statistics.median(r)) for name, (w, r) in samples.items()}


def make_build(path, total, files):
    """A gzip'd tar of `files` files, half random and half repetitive bytes, and the game binary."""
    rnd = random.Random(7)
    per = total // files
    with tarfile.open(path, "w:gz", compresslevel=6) as tar:
        for i in range(files):
            data = rnd.randbytes(per // 2) + bytes([i % 251]) * (per - per // 2)
            info = tarfile.TarInfo("data/pack%02d/asset%04d.bin" % (i % 20, i))
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        exe = b"#!/bin/sh\necho bench\n"
        info = tarfile.TarInfo("quor-nelith")
        info.size, info.mode = len(exe), 0o755
        tar.addfile(info, io.BytesIO(exe))


def main():
    for tool in ("curl", "cc"):
        if not shutil.which(tool):
            sys.exit("missing tool: %s (run scripts/setup)" % tool)
    if not os.path.exists(LAUNCHER):
        sys.exit("missing %s: build the release preset first" % LAUNCHER)
    work = tempfile.mkdtemp(prefix="qn-bench-cli-")
    try:
        measure = os.path.join(work, "spawn_measure")
        subprocess.run(["cc", "-O2", "-o", measure, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "spawn_measure.c")], check=True)
        files = os.path.join(work, "files")
        os.makedirs(files)
        archive = os.path.join(files, "game.tgz")
        make_build(archive, 64 * MIB, 300)
        sha = hashlib.sha256(open(archive, "rb").read()).hexdigest()
        server, base = serve(files)
        with open(os.path.join(files, "latest"), "w") as f:
            f.write('{"version":"1.0.0","game":{"macos-universal":{"file":"game.tgz","url":"%s/game.tgz",'
                    '"size":%d,"sha256":"%s"}}}' % (base, os.path.getsize(archive), sha))
        feed = base + "/latest"
        home = os.path.join(work, "home")
        env = dict(os.environ, QUOR_NELITH_HOME=home, QUOR_RELEASE_FEED=feed)

        def fresh_update():
            shutil.rmtree(home, ignore_errors=True)
            return [LAUNCHER, "--update"], env

        status = [("launcher", lambda: ([LAUNCHER, "--status"], env)),
                  ("curl", lambda: (["curl", "-s", "-o", "/dev/null", feed], env))]
        update = [("launcher", fresh_update),
                  ("curl", lambda: (["curl", "-s", "-o", "/dev/null", base + "/game.tgz"], env))]
        print("launcher %s, median of %d runs; archive %.0f MiB" % (LAUNCHER, RUNS, os.path.getsize(archive) / MIB))
        for label, cpus in (("all %d cores" % os.cpu_count(), "all"), ("2 cores (CPUs 0,1)", "0,1")):
            s = medians(measure, status, cpus)
            u = medians(measure, update, cpus)
            (lt, lr), (ct, cr) = s["launcher"], s["curl"]
            print("%s:" % label)
            print("  --status    %6.1f ms  %5.1f MiB   curl feed    %6.1f ms  %5.1f MiB" %
                  (lt * 1e3, lr / 1024, ct * 1e3, cr / 1024))
            print("    time ratio launcher/curl %.2f (goal <= 2), peak RSS %.1f MiB (goal <= 16), RSS ratio %.2f" %
                  (lt / ct, lr / 1024, lr / cr))
            (lt, lr), (ct, cr) = u["launcher"], u["curl"]
            print("  --update    %6.1f ms  %5.1f MiB   curl archive %6.1f ms  %5.1f MiB" %
                  (lt * 1e3, lr / 1024, ct * 1e3, cr / 1024))
            print("    peak RSS %.1f MiB (goal <= 32), RSS ratio launcher/curl %.2f" % (lr / 1024, lr / cr))
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
