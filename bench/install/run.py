#!/usr/bin/env python3
"""Install benchmarks: the launcher's download+verify, unpack and whole --update against curl,
openssl, bsdtar, unzip and tar, side by side in one run, on all cores and on two
(`taskset -c 0,1`), with nginx from Debian serving on 127.0.0.1. Prints ratios and peak memory;
never fails a build.

usage: bench/install/run.py [build-dir] [--only download,unpack,update,many,memory]
       (default build/release, every section; build it first:
       cmake --preset release && cmake --build --preset release)
"""
import hashlib, os, random, shutil, socket, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = [a for a in sys.argv[1:] if not a.startswith("--only")]
ONLY = set(sys.argv[sys.argv.index("--only") + 1].split(",")) if "--only" in sys.argv else None
if ONLY is not None:
    ARGS.remove(sys.argv[sys.argv.index("--only") + 1])
BUILD = os.path.abspath(ARGS[0] if ARGS else os.path.join(ROOT, "build", "release"))


def section(name):
    return ONLY is None or name in ONLY
DRIVER = os.path.join(BUILD, "bench", "qn-install-bench")
LAUNCHER = os.path.join(BUILD, "src", "main", "quor-nelith-launcher")
GIB = 1 << 30
MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(work, folder):
    """nginx serving `folder` on 127.0.0.1 (a real web server: Python's http.server tops out
    below the speeds measured here)."""
    prefix = os.path.join(work, "nginx")
    os.makedirs(prefix)
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off; worker_processes 2; pid %(p)s/nginx.pid; error_log %(p)s/error.log;
events { worker_connections 64; }
http {
  access_log off; sendfile on; tcp_nopush on;
  client_body_temp_path %(p)s/body; proxy_temp_path %(p)s/proxy; fastcgi_temp_path %(p)s/fastcgi;
  uwsgi_temp_path %(p)s/uwsgi; scgi_temp_path %(p)s/scgi;
  types { application/octet-stream bin gz zip; application/json json; }
  server { listen 127.0.0.1:%(port)d; root %(root)s; }
}
""" % {"p": prefix, "port": port, "root": folder})
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", prefix], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            break
        except OSError:
            time.sleep(0.05)
    return proc, "http://127.0.0.1:%d" % port


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.wait()


def run(cmd, env=None, shell=False):
    subprocess.run(cmd, env=env, shell=shell, check=True, stdout=subprocess.DEVNULL)


def best_of(times, prepare, cmd, env=None, shell=False):
    """Best wall time of `times` runs, `prepare` (untimed) before each."""
    best = None
    for _ in range(times):
        prepare()
        start = time.perf_counter()
        run(cmd, env, shell)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


def peak_rss_mib(cmd, env, check=True):
    """Peak RSS of one run, measured in a fresh helper process so earlier children do not count."""
    code = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + cmd, env=env, check=check, capture_output=True, text=True)
    return int(out.stdout.strip()) / 1024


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


def many_entries_zip(path, count):
    """A ZIP of `count` tiny files in 300 folders, written directly (zip(1) takes minutes)."""
    import zipfile
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        info = zipfile.ZipInfo("quor-nelith")
        info.external_attr = 0o100755 << 16
        z.writestr(info, "#!/bin/sh\n")
        for i in range(count - 1):
            z.writestr("f%03d/entry%06d" % (i % 300, i), b"x")


def many_files_build(stage, count):
    """A build of `count` small files (1 KiB, half random) in 400 folders."""
    rnd = random.Random(11)
    os.makedirs(stage)
    for i in range(count):
        d = os.path.join(stage, "data", "f%03d" % (i % 400))
        if i < 400:
            os.makedirs(d)
        with open(os.path.join(d, "entry%06d" % i), "wb") as f:
            f.write(rnd.randbytes(512) + bytes([i % 251]) * 512)
    with open(os.path.join(stage, "quor-nelith"), "w") as f:
        f.write("#!/bin/sh\necho bench\n")
    os.chmod(os.path.join(stage, "quor-nelith"), 0o755)


def long_names_tgz(path, folders, name_length):
    """A tar.gz of `folders` folders whose names are `name_length` bytes long (pax headers)."""
    import tarfile
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as t:
        for i in range(folders):
            info = tarfile.TarInfo(("%06d" % i) + "n" * (name_length - 6))
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            t.addfile(info)


def inflate_choice(tgz):
    """Why the unpack inflates with ISA-L: the three decoders Debian offers, on the build's gzip
    stream (whole-file tools; libdeflate needs the whole buffer, so it cannot stream an entry)."""
    import zlib
    start = time.perf_counter()
    decoder = zlib.decompressobj(31)
    with open(tgz, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                break
            decoder.decompress(piece)
    t_zlib = time.perf_counter() - start
    line = "inflate of the tar.gz: zlib %.2fs" % t_zlib
    for name, cmd in (("libdeflate", ["libdeflate-gunzip", "-c", tgz]), ("ISA-L igzip", ["igzip", "-d", "-c", tgz])):
        if shutil.which(cmd[0]):
            t = best_of(3, lambda: None, cmd)
            line += ", %s %.2fs (%.1fx zlib)" % (name, t, t_zlib / t)
    print(line)


def tar_header(name, size, kind, gnu=False):
    """One tar header block (mode 0644, the checksum filled in)."""
    block = bytearray(512)
    def put(at, text):
        block[at:at + len(text)] = text
    put(0, name.encode()[:99])
    put(100, b"%07o" % 0o644)
    put(108, b"%07o" % 0)
    put(116, b"%07o" % 0)
    put(124, b"%011o" % size)
    put(136, b"%011o" % 1600000000)
    put(156, kind)
    put(257, b"ustar  \0" if gnu else b"ustar\x0000")
    return block


def seal(block):
    block[148:156] = b" " * 8
    block[148:155] = b"%06o\0" % sum(block)
    return bytes(block)


def padded(data):
    return data + b"\0" * (-len(data) % 512)


def pax_record(key, value):
    body = len(key) + len(value) + 3
    length = body + 1
    while len(str(length)) + body != length:
        length += 1
    return b"%d %s=%s\n" % (length, key.encode(), value.encode())


def sparse_bomb(path, regions, old_gnu):
    """A tar.gz of one sparse file whose map declares `regions` empty regions (the map is what a
    reader keeping it in memory must hold): GNU sparse 1.0 in pax, or an old GNU 'S' chain."""
    with open(path + ".tar", "wb") as f:
        if not old_gnu:
            attrs = (pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                     pax_record("GNU.sparse.name", "quor-nelith") + pax_record("GNU.sparse.realsize", "0"))
            f.write(seal(tar_header("PaxHeaders/quor-nelith", len(attrs), b"x")) + padded(attrs))
            head = b"%d\n" % regions
            size = len(head) + 4 * regions
            f.write(seal(tar_header("GNUSparseFile.0/quor-nelith", size + (-size % 512), b"0")))
            f.write(head)
            chunk = b"0\n0\n" * (1 << 20)
            left = regions
            while left > 0:
                n = min(left, 1 << 20)
                f.write(chunk[:4 * n])
                left -= n
            f.write(b"\0" * (-size % 512))
        else:
            header = tar_header("quor-nelith", 0, b"S", gnu=True)
            region = b"%011o\0%011o\0" % (0, 0)
            header[386:386 + 96] = region * 4
            header[482] = 1
            header[483:495] = b"%011o\0" % 0
            f.write(seal(header))
            left = regions - 4
            extension = bytearray(region * 21 + b"\0" * 8)
            extension[504] = 1
            full = bytes(extension)
            while left > 21:
                f.write(full)
                left -= 21
            last = bytearray(region * left + b"\0" * (512 - 24 * left))
            f.write(bytes(last))
        f.write(b"\0" * 1024)
    subprocess.run(["gzip", "-f", path + ".tar"], check=True)
    os.rename(path + ".tar.gz", path)


def publish(folder, base, archive):
    name = os.path.basename(archive)
    sha = hashlib.sha256(open(archive, "rb").read()).hexdigest()
    with open(os.path.join(folder, "feed.json"), "w") as f:
        f.write('{"version":"1.0.0","game":{"macos-universal":{"file":"%s","url":"%s/%s","size":%d,"sha256":"%s"}}}'
                % (name, base, name, os.path.getsize(archive), sha))
    return base + "/feed.json"


def download_bench(files, base, work, prefix, fresh_home, env):
    """Download + verify of 1 GiB: the launcher against curl."""
    big = os.path.join(files, "big.bin")
    with open(big, "wb") as f:
        for _ in range(GIB // (16 * MIB)):
            f.write(os.urandom(16 * MIB))
    sha = hashlib.sha256(open(big, "rb").read()).hexdigest()
    url = base + "/big.bin"
    out = os.path.join(work, "out.bin")
    t_launcher = best_of(3, fresh_home, prefix + [DRIVER, "download", url, str(GIB), sha], env)
    t_curl = best_of(3, lambda: None, prefix + ["curl", "-s", "-o", out, url])
    pipe = "curl -s %s | tee %s | openssl dgst -sha256 >/dev/null" % (url, out)
    t_curl_sha = best_of(3, lambda: None, prefix + ["sh", "-c", pipe])
    print("download+verify 1 GiB: launcher %.2fs, curl -o %.2fs, curl|tee|openssl %.2fs" %
          (t_launcher, t_curl, t_curl_sha))
    print("  ratio launcher/curl -o          %.2f (goal <= 1.15)" % (t_launcher / t_curl))
    print("  ratio launcher/curl|tee|openssl %.2f" % (t_launcher / t_curl_sha))
    os.remove(big)
    os.remove(out)
    fresh_home()


def many_bench(work, files, base, prefix, fresh_home, fresh_dest, dest, env):
    stage = os.path.join(work, "many-stage")
    tgz = os.path.join(files, "many.tar.gz")
    zipf = os.path.join(files, "many.zip")
    if not os.path.exists(tgz):
        many_files_build(stage, 200000)
        subprocess.run(["tar", "-C", stage, "-czf", tgz, "."], check=True)
        subprocess.run("cd %s && zip -qr %s ." % (stage, zipf), shell=True, check=True)
        shutil.rmtree(stage)
    for kind, archive in (("tar.gz", tgz), ("zip", zipf)):
        feed = publish(files, base, archive)
        t_update = best_of(2, fresh_home, prefix + [LAUNCHER, "--update"], dict(env, QUOR_RELEASE_FEED=feed))
        t_bsd = best_of(2, fresh_dest, prefix + ["bsdtar", "-xf", archive, "-C", dest])
        print("--update of 200,000 files %s (%d MiB): launcher %.2fs (download, verify, unpack), bsdtar -x alone %.2fs"
              "  ratio %.2f" % (kind, os.path.getsize(archive) >> 20, t_update, t_bsd, t_update / t_bsd))
    fresh_home()
    fresh_dest()


def main():
    for tool in ("curl", "openssl", "bsdtar", "unzip", "tar", "zip", "nginx", "taskset"):
        if not shutil.which(tool):
            sys.exit("missing tool: %s (run scripts/setup)" % tool)
    if not os.path.exists(DRIVER):
        sys.exit("missing %s: build the release preset first" % DRIVER)
    work = tempfile.mkdtemp(prefix="qn-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    nginx = None
    try:
        files = os.path.join(work, "files")
        os.makedirs(files)
        nginx, base = start_nginx(work, files)
        home = os.path.join(work, "home")
        dest = os.path.join(work, "dest")
        env = dict(os.environ, QUOR_NELITH_HOME=home)

        def fresh_home():
            shutil.rmtree(home, ignore_errors=True)

        def fresh_dest():
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)

        # The ~600 MiB build of ~3,000 files, in both formats.
        stage = os.path.join(work, "stage")
        make_build(stage, 600 << 20, 3000)
        tgz = os.path.join(files, "build.tar.gz")
        zipf = os.path.join(files, "build.zip")
        subprocess.run(["tar", "-C", stage, "-czf", tgz, "."], check=True)
        subprocess.run("cd %s && zip -qr %s ." % (stage, zipf), shell=True, check=True)
        t_cp = best_of(3, fresh_dest, ["cp", "-r", stage + "/.", dest])
        shutil.rmtree(stage)
        print("floor: cp -r of the unpacked tree %.2fs" % t_cp)
        inflate_choice(tgz)

        for cores, prefix in (("all %d cores" % os.cpu_count(), []), ("2 cores", ["taskset", "-c", "0,1"])):
            print("\n== %s ==" % cores)
            # 1. Download + verify of 1 GiB.
            if section("download"):
                download_bench(files, base, work, prefix, fresh_home, env)

            # 2. Unpack of the build.
            for kind, archive, goal in (("tar.gz", tgz, 0.8), ("zip", zipf, 0.5)) if section("unpack") else ():
                t_l = best_of(3, fresh_home, prefix + [DRIVER, "unpack", archive], env)
                t_bsd = best_of(3, fresh_dest, prefix + ["bsdtar", "-xf", archive, "-C", dest])
                other = ["unzip", "-q", "-o", archive, "-d", dest] if kind == "zip" else ["tar", "xzf", archive, "-C", dest]
                t_other = best_of(3, fresh_dest, prefix + other)
                print("unpack %s (%d MiB): launcher %.2fs, bsdtar %.2fs, %s %.2fs" %
                      (kind, os.path.getsize(archive) >> 20, t_l, t_bsd, " ".join(other[:2]), t_other))
                print("  ratio launcher/bsdtar %.2f (goal <= %.1f), launcher/%s %.2f" %
                      (t_l / t_bsd, goal, other[0], t_l / t_other))

            # 3. The whole --update against the best shell pipeline, both from nginx.
            for kind, archive in (("tar.gz", tgz), ("zip", zipf)) if section("update") else ():
                feed = publish(files, base, archive)
                t_update = best_of(3, fresh_home, prefix + [LAUNCHER, "--update"], dict(env, QUOR_RELEASE_FEED=feed))
                url = base + "/" + os.path.basename(archive)
                kept = os.path.join(work, "download" + os.path.splitext(archive)[1])
                shell = "curl -s %s | tee %s | openssl dgst -sha256 >/dev/null && bsdtar -xf %s -C %s" % (url, kept, kept, dest)
                t_shell = best_of(3, fresh_dest, prefix + ["sh", "-c", shell])
                print("--update %s: launcher %.2fs, curl|tee|openssl; bsdtar -x %.2fs" % (kind, t_update, t_shell))
                print("  ratio launcher/shell %.2f (goal <= 0.6)" % (t_update / t_shell))
                os.remove(kept)
            fresh_home()

            # 4. A build of 200,000 files: the whole --update against bsdtar's unpack alone.
            if section("many"):
                many_bench(work, files, base, prefix, fresh_home, fresh_dest, dest, env)

        # 4. Peak memory: the 600 MiB build and the archive shapes that used to grow it.
        if not section("memory"):
            return
        print("\n== peak RSS (goal <= 32 MiB; sparse-map bombs <= 64 MiB, launcher and its unpack child) ==")
        for name, regions, old_gnu in (("GNU sparse 1.0 map of 40 million regions", 40000000, False),
                                       ("old GNU sparse chain of 20 million regions", 20000000, True)):
            bomb = os.path.join(files, "bomb.tar.gz")
            sparse_bomb(bomb, regions, old_gnu)
            fresh_home()
            feed = publish(files, base, bomb)
            start = time.perf_counter()
            peak = peak_rss_mib([LAUNCHER, "--update"], dict(env, QUOR_RELEASE_FEED=feed), check=False)
            print("--update of a %s (%d KiB): %.1f MiB in %.2fs" %
                  (name, os.path.getsize(bomb) >> 10, peak, time.perf_counter() - start))
            os.remove(bomb)
        for kind, archive in (("tar.gz", tgz), ("zip", zipf)):
            fresh_home()
            print("unpack 600 MiB %s: %.1f MiB" % (kind, peak_rss_mib([DRIVER, "unpack", archive], env)))
            fresh_home()
            feed = publish(files, base, archive)
            print("--update 600 MiB %s: %.1f MiB" %
                  (kind, peak_rss_mib([LAUNCHER, "--update"], dict(env, QUOR_RELEASE_FEED=feed))))
        os.remove(tgz)
        os.remove(zipf)
        many = os.path.join(files, "many.zip")
        many_entries_zip(many, 300000)
        fresh_home()
        print("unpack 300,000-entry zip (%d MiB): %.1f MiB" %
              (os.path.getsize(many) >> 20, peak_rss_mib([DRIVER, "unpack", many], env)))
        os.remove(many)
        names = os.path.join(files, "names.tar.gz")
        long_names_tgz(names, 3000, 100 * 1000)
        fresh_home()
        print("unpack tar.gz of 3,000 folders with 100 KB names (%d KiB): %.1f MiB" %
              (os.path.getsize(names) >> 10, peak_rss_mib([DRIVER, "unpack", names], env)))
    finally:
        if nginx is not None:
            stop(nginx)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
