#!/usr/bin/env python3
"""Deep paths and links inside a build: the launcher's unpack (through qn-install-bench) against
`bsdtar -xf` on the same archive, on all cores and on two (`taskset -c 0,1`). Prints times, the
ratio to bsdtar and the peak memory of each run; never fails a build.

  deep walk     2,000 folders, each new, under a path 1,990 levels deep (goal: <= 1.0x bsdtar)
  link hops     500 files in new folders reached through a chain of 5 links (goal: <= 1 s)
  deep link     500 files in new folders through a link 1,000 levels down that climbs back
                to the top (goal: <= 1 s)
  link steps    300 files, each under 35 links to their own folder (in a new order each time)
                and 20 new folders (goal: <= 1 s)

bsdtar refuses to write through links (its secure default), so the link builds print its time
for the refusal only, as a note.

usage: bench/install/deep_walk.py [build-dir]   (default build/release; build it first:
       cmake --preset release && cmake --build --preset release --target qn-install-bench)
"""
import io, os, subprocess, sys, tarfile, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
DRIVER = os.path.join(BUILD, "bench", "qn-install-bench")
RUNS = 3


def add(tar, name, kind=tarfile.REGTYPE, data=b"", target="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = 1600000000
    if kind == tarfile.SYMTYPE:
        info.linkname = target
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data) if data else None)


def build(path, entries):
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT, compresslevel=9) as tar:
        add(tar, "quor-nelith", data=b"#!/bin/sh\necho game\n", mode=0o755)
        for entry in entries:
            add(tar, *entry)
    return os.path.getsize(path)


def deep_walk(path):
    deep = "/".join(["d"] * 1990)
    return build(path, [(deep + "/x%d" % i, tarfile.DIRTYPE, b"", "", 0o755) for i in range(2000)])


def link_hops(path):
    # l1 -> 300 folders down; each next link goes through the one before and 300 folders more.
    run = "/".join(["a"] * 300)
    entries = [(run + "/end", tarfile.REGTYPE, b"e")]
    entries.append(("l1", tarfile.SYMTYPE, b"", run))
    for hop in range(2, 6):
        entries.append(((run + "/") * hop + "end", tarfile.REGTYPE, b"e"))
        entries.append(("l%d" % hop, tarfile.SYMTYPE, b"", "l%d/%s" % (hop - 1, run)))
    entries += [("l5/n%d/c/c/c/c/c/f" % i, tarfile.REGTYPE, b"f") for i in range(500)]
    return build(path, entries)


def deep_link(path):
    down = "/".join(["d"] * 1000)
    entries = [(down + "/bottom", tarfile.REGTYPE, b"b"), (down + "/up", tarfile.SYMTYPE, b"", "../" * 1000 + "top")]
    entries.append(("top/readme", tarfile.REGTYPE, b"r"))
    entries += [(down + "/up/n%d/c/c/f" % i, tarfile.REGTYPE, b"f") for i in range(500)]
    return build(path, entries)


def link_components(path):
    # 8 links to their own folder; 300 files, each under 35 of them in a new order (the kernel
    # takes at most 40 in one resolution) and then 20 new folders.
    entries = [("l%d" % j, tarfile.SYMTYPE, b"", ".") for j in range(8)]
    tail = "/".join(["c"] * 20)
    for i in range(300):
        links = "/".join("l%d" % ((i * 7 + k * (i % 5 + 1)) % 8) for k in range(35))
        entries.append((links + "/n%d/%s/f" % (i, tail), tarfile.REGTYPE, b"f"))
    return build(path, entries)


def timed(args, env=None):
    """Seconds, exit code, peak memory (MiB) and standard error of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return seconds, proc.returncode, usage.ru_maxrss / 1024, err.decode(errors="replace").strip()


def remove(path):
    """Deep trees are beyond shutil's recursion; rm walks them."""
    subprocess.run(["rm", "-rf", path], check=False)


def best(runs):
    return min(runs, key=lambda r: r[0])


def measure(work, archive, cpus):
    prefix = ["taskset", "-c", cpus] if cpus else []
    ours, theirs = [], []
    for _ in range(RUNS):
        home = os.path.join(work, "home")
        remove(home)
        os.makedirs(home)
        env = dict(os.environ, QUOR_NELITH_HOME=home)
        ours.append(timed(prefix + [DRIVER, "unpack", archive], env))
        out = os.path.join(work, "bsdtar-out")
        remove(out)
        os.makedirs(out)
        theirs.append(timed(prefix + ["bsdtar", "-xf", archive, "-C", out]))
        remove(home)
        remove(out)
    return best(ours), best(theirs)


def main():
    if not os.path.exists(DRIVER):
        sys.exit("build %s first (cmake --build --preset release --target qn-install-bench)" % DRIVER)
    work = tempfile.mkdtemp(prefix="qn-deep-walk-")
    try:
        cases = [("deep walk", deep_walk, "ratio", 1.0), ("link hops", link_hops, "seconds", 1.0),
                 ("deep link", deep_link, "seconds", 1.0), ("link steps", link_components, "seconds", 1.0)]
        for cpus, label in ((None, "all cores"), ("0,1", "2 cores")):
            print("== %s" % label)
            for name, make, goal_kind, goal in cases:
                archive = os.path.join(work, name.replace(" ", "-") + ".tar.gz")
                size = make(archive)
                ours, theirs = measure(work, archive, cpus)
                line = "%-10s %6d bytes  launcher %7.3f s (exit %d, peak %5.1f MiB)  bsdtar %7.3f s (exit %d)" % (
                    name, size, ours[0], ours[1], ours[2], theirs[0], theirs[1])
                if goal_kind == "ratio":
                    line += "  ratio %.2fx (goal <= %.1fx)" % (ours[0] / theirs[0], goal)
                else:
                    line += "  (goal <= %.1f s)" % goal
                print(line)
                if ours[1] != 0:
                    print("           launcher: %s" % ours[3])
    finally:
        remove(work)


if __name__ == "__main__":
    main()
