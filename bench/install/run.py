#!/usr/bin/env python3
"""Install benchmarks: the launcher's download+verify and unpack against curl, sha256, bsdtar,
unzip and tar, on this machine in one run. Prints ratios; never fails a build.

usage: bench/install/run.py [build-dir]   (default build/release; build it first:
       cmake --preset release && cmake --build --preset release)
"""
import hashlib, http.server, os, random, resource, shutil, socketserver, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
DRIVER = os.path.join(BUILD, "bench", "qn-install-bench")
LAUNCHER = os.path.join(BUILD, "src", "main", "quor-nelith-launcher")
GIB = 1 << 30


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass


def serve(folder):
    handler = lambda *a, **k: Quiet(*a, directory=folder, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def timed(cmd, env=None, shell=False, repeat=3):
    """Best wall time of `repeat` runs."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(cmd, env=env, shell=shell, check=True, stdout=subprocess.DEVNULL)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


def peak_rss_kib(cmd, env):
    """Peak RSS of one run, measured in a fresh helper process so earlier children do not count."""
    code = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + cmd, env=env, check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def make_build(stage, total_bytes, files):
    rnd = random.Random(7)
    per = total_bytes // files
    os.makedirs(stage)
    for i in range(files):
        d = os.path.join(stage, "data", "pack%02d" % (i % 40))
        os.makedirs(d, exist_ok=True)
        # Half random, half repetitive: compresses roughly like game data.
        chunk = rnd.randbytes(per // 2) + bytes([i % 251]) * (per - per // 2)
        with open(os.path.join(d, "asset%04d.bin" % i), "wb") as f:
            f.write(chunk)
    with open(os.path.join(stage, "quor-nelith"), "w") as f:
        f.write("#!/bin/sh\necho bench\n")
    os.chmod(os.path.join(stage, "quor-nelith"), 0o755)


def main():
    for tool in ("curl", "openssl", "bsdtar", "unzip", "tar", "zip"):
        if not shutil.which(tool):
            sys.exit("missing tool: %s (run scripts/setup)" % tool)
    if not os.path.exists(DRIVER):
        sys.exit("missing %s: build the release preset first" % DRIVER)
    work = tempfile.mkdtemp(prefix="qn-bench-")
    try:
        # 1. Download + verify of 1 GiB.
        files = os.path.join(work, "files")
        os.makedirs(files)
        big = os.path.join(files, "big.bin")
        with open(big, "wb") as f:
            for _ in range(GIB // (16 << 20)):
                f.write(os.urandom(16 << 20))
        sha = hashlib.sha256(open(big, "rb").read()).hexdigest()
        server, base = serve(files)
        url = base + "/big.bin"
        out = os.path.join(work, "out.bin")
        home = os.path.join(work, "home")
        env = dict(os.environ, QUOR_NELITH_HOME=home)

        def launcher_download():
            shutil.rmtree(home, ignore_errors=True)
            return timed([DRIVER, "download", url, str(GIB), sha], env=env, repeat=1)

        t_launcher = min(launcher_download() for _ in range(3))
        t_curl = timed(["curl", "-s", "-o", out, url])
        t_curl_sha = timed("curl -s %s | tee %s | openssl dgst -sha256 >/dev/null" % (url, out), shell=True)
        print("download+verify 1 GiB: launcher %.2fs, curl -o %.2fs, curl|tee|sha256 %.2fs" % (t_launcher, t_curl, t_curl_sha))
        print("  ratio launcher/curl -o          %.2f (goal <= 1.15)" % (t_launcher / t_curl))
        print("  ratio launcher/curl|tee|openssl %.2f" % (t_launcher / t_curl_sha))
        os.remove(big)
        shutil.rmtree(home, ignore_errors=True)

        # 2. Unpack of a ~600 MiB build of ~3,000 files.
        stage = os.path.join(work, "stage")
        make_build(stage, 600 << 20, 3000)
        tgz = os.path.join(files, "build.tar.gz")
        zipf = os.path.join(files, "build.zip")
        subprocess.run(["tar", "-C", stage, "-czf", tgz, "."], check=True)
        subprocess.run("cd %s && zip -qr %s ." % (stage, zipf), shell=True, check=True)
        shutil.rmtree(stage)
        dest = os.path.join(work, "dest")

        def fresh():
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)

        for kind, archive in (("tar.gz", tgz), ("zip", zipf)):
            def launcher_unpack():
                shutil.rmtree(home, ignore_errors=True)
                return timed([DRIVER, "unpack", archive], env=env, repeat=1)
            t_l = min(launcher_unpack() for _ in range(3))
            ts = []
            for _ in range(3):
                fresh()
                ts.append(timed(["bsdtar", "-xf", archive, "-C", dest], repeat=1))
            t_bsd = min(ts)
            ts = []
            for _ in range(3):
                fresh()
                if kind == "zip":
                    ts.append(timed(["unzip", "-q", "-o", archive, "-d", dest], repeat=1))
                else:
                    ts.append(timed(["tar", "xzf", archive, "-C", dest], repeat=1))
            t_other = min(ts)
            other = "unzip -q" if kind == "zip" else "tar xzf"
            print("unpack %s (%d MiB): launcher %.2fs, bsdtar %.2fs, %s %.2fs" %
                  (kind, os.path.getsize(archive) >> 20, t_l, t_bsd, other, t_other))
            print("  ratio launcher/bsdtar %.2f (goal <= 1.0), launcher/%s %.2f" % (t_l / t_bsd, other, t_l / t_other))

        # 3. Peak RSS of --update on that build (download + unpack + swap).
        for kind, archive in (("tar.gz", tgz), ("zip", zipf)):
            name = os.path.basename(archive)
            sha = hashlib.sha256(open(archive, "rb").read()).hexdigest()
            feed = os.path.join(files, "feed.json")
            with open(feed, "w") as f:
                f.write('{"version":"1.0.0","game":{"macos-universal":{"file":"%s","url":"%s/%s","size":%d,"sha256":"%s"}}}'
                        % (name, base, name, os.path.getsize(archive), sha))
            shutil.rmtree(home, ignore_errors=True)
            rss = peak_rss_kib([LAUNCHER, "--update"], dict(env, QUOR_RELEASE_FEED=base + "/feed.json"))
            print("peak RSS of --update (%s): %.1f MiB (goal <= 32 MiB)" % (kind, rss / 1024))
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
