#!/usr/bin/env python3
"""Deep paths and links inside a build: the launcher's unpack (through qn-install-bench, with its
confined child) against `bsdtar -xf` on the same archive, on all cores and on two
(`taskset -c 0,1`). Prints for each build the processor time of the unpack (user + system of
the launcher's process and its children, from wait4) beside its goal, the clock time, the peak
memory, and for the deep walk the ratio to bsdtar; never fails a build.

  deep walk     2,000 folders, each new, under a path 1,990 levels deep
                (goals: <= 1.0x bsdtar's time, <= 1 s of processor time)
  link hops     500 files in new folders reached through a chain of 5 links
  deep link     500 files in new folders through a link 1,000 levels down that climbs back
                to the top
  link steps    300 files, each under 35 links to their own folder (in a new order each time)
                and 20 new folders
  link stack    20 links, each to the bottom of a 1,000-level chain made through the one
                before (real depth 21,000): refused at the limit of a path's length
  link stack 2  5 links on 1,990-level chains, then 20 new folders: refused likewise
  at the limit  2,000 files through a link, each place exactly as long as a path can be
                (4,095 bytes): installs
  fresh chains  10 files, each at the bottom of a chain of 1,980 new folders of its own:
                installs; made in place, every folder would pay its depth in the kernel's
                checks (each such entry the square of its depth); made as a run at the top of
                the build and moved into place, each pays a bounded amount
                (goal for each: <= 1 s of processor time)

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
CPU_GOAL = 1.0       # seconds of processor time, every build
RATIO_GOAL = 1.0     # the deep walk's time against bsdtar's
LONGEST_PLACE = 4095  # bytes of an absolute path a program can open (PATH_MAX holds the NUL)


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


def chain(levels):
    return "/".join(["c"] * levels)


def stacked_links(path, links, levels, tail):
    """A chain of `levels` folders, then `links` times a link to the bottom of the last chain
    and a file through it at the bottom of a new chain as deep again; then a file `tail` new
    folders below the last link."""
    run = chain(levels)
    entries = [(run + "/end", tarfile.REGTYPE, b"e")]
    for k in range(1, links + 1):
        entries.append(("l%d" % k, tarfile.SYMTYPE, b"", run if k == 1 else "l%d/%s" % (k - 1, run)))
        entries.append(("l%d/%s/end" % (k, run), tarfile.REGTYPE, b"e"))
    if tail:
        entries.append(("l%d/%s/f" % (links, "/".join("n%d" % i for i in range(tail))), tarfile.REGTYPE, b"f"))
    return build(path, entries)


def link_stack(path):
    return stacked_links(path, 20, 1000, 0)


def link_stack_2(path):
    return stacked_links(path, 5, 1990, 20)


def at_the_limit(path, staging):
    """2,000 files through the link "l" to the bottom of a chain, each place 4,095 bytes long
    once `staging` ("game.new", absolute) is in front."""
    levels = (LONGEST_PLACE - len(staging) - 1 - 8) // 2
    name = LONGEST_PLACE - len(staging) - 2 * levels - 1
    run = chain(levels)
    entries = [(run + "/first", tarfile.REGTYPE, b"1"), ("l", tarfile.SYMTYPE, b"", run)]
    entries += [("l/f%0*d" % (name - 1, i), tarfile.REGTYPE, b"m") for i in range(2000)]
    return build(path, entries)


def fresh_chains(path):
    run = chain(1980)
    return build(path, [("a%d/%s/f" % (i, run), tarfile.REGTYPE, b"f") for i in range(10)])


def timed(args, env=None):
    """Seconds, exit code, peak memory (MiB), standard error and processor seconds (user +
    system, its children included) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return (seconds, proc.returncode, usage.ru_maxrss / 1024, err.decode(errors="replace").strip(),
            usage.ru_utime + usage.ru_stime)


def shortened(text, keep=160):
    return text if len(text) <= keep else text[:keep // 2] + " ... " + text[-keep // 2:]


def remove(path):
    """Deep trees are beyond shutil's recursion; rm walks them."""
    subprocess.run(["rm", "-rf", path], check=False)


def best(runs, by=0):
    return min(runs, key=lambda r: r[by])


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
    # Processor time from the run that used least of it; the ratio from the fastest runs.
    return best(ours, by=4), best(ours), best(theirs)


def main():
    if not os.path.exists(DRIVER):
        sys.exit("build %s first (cmake --build --preset release --target qn-install-bench)" % DRIVER)
    work = tempfile.mkdtemp(prefix="qn-deep-walk-")
    staging = os.path.join(os.path.realpath(work), "home", "game.new")
    try:
        # (name, builder, expected exit of the launcher, compared with bsdtar's time)
        cases = [("deep walk", deep_walk, 0, True), ("link hops", link_hops, 0, False),
                 ("deep link", deep_link, 0, False), ("link steps", link_components, 0, False),
                 ("link stack", link_stack, 1, False), ("link stack 2", link_stack_2, 1, False),
                 ("at the limit", lambda path: at_the_limit(path, staging), 0, False),
                 ("fresh chains", fresh_chains, 0, False)]
        for cpus, label in ((None, "all cores"), ("0,1", "2 cores")):
            print("== %s" % label)
            for name, make, expected, ratio in cases:
                archive = os.path.join(work, name.replace(" ", "-") + ".tar.gz")
                size = make(archive)
                ours, fastest, theirs = measure(work, archive, cpus)
                line = "%-12s %6d bytes  launcher %6.3f s of processor time (goal <= %.1f s), %6.3f s clock, " \
                       "exit %d, peak %5.1f MiB  bsdtar %6.3f s (exit %d)" % (
                           name, size, ours[4], CPU_GOAL, fastest[0], ours[1], ours[2], theirs[0], theirs[1])
                if ratio:
                    line += "  ratio %.2fx (goal <= %.1fx)" % (fastest[0] / theirs[0], RATIO_GOAL)
                print(line)
                if ours[1] != expected:
                    print("             launcher: UNEXPECTED exit (expected %d): %s" % (expected, shortened(ours[3])))
                elif ours[1] != 0:
                    print("             launcher: %s" % shortened(ours[3]))
    finally:
        remove(work)


if __name__ == "__main__":
    main()
