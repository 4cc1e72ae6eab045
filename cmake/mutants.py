#!/usr/bin/env python3
"""Mutation check: plants each fault of cmake/mutants.txt, one at a time, in a scratch copy of the
tree, builds it, runs the tests and lists the faults no test caught (the survivors).

A fault is a block of lines, blocks separated by blank lines ('#' lines are comments):
    file: path from the tree root
    after: (optional) text of exactly one line; find then looks only below it, at the first match
    find: text that occurs on exactly one line of that file (once per line)
    replace: what that text becomes
    breaks: the behaviour the fault breaks
The last line printed is "N planted, M caught". A fault whose text is not found once, that does
not build, or that builds to the same code and data in every image and program (nothing a test
could see) is reported and not counted as planted; the exit status is 1 unless every planted
fault was caught and none was stale or unchanged.

--parallel N plants N faults at a time, each in a scratch copy of its own; --shard K/N takes
every N-th fault from the K-th, so N machines running shards 1/N .. N/N together plant each
fault exactly once. --check builds nothing: it tells whether each fault still plants in the tree
as it is (the `mutants.table` test of `make test` runs it, so a change that leaves a fault stale
fails at once).
"""
import argparse
import concurrent.futures
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_faults(path):
    faults, block = [], {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines + [""], 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            if block:
                missing = {"file", "find", "replace", "breaks"} - block.keys()
                if missing:
                    sys.exit(f"{path}:{number}: fault without {', '.join(sorted(missing))}")
                faults.append(block)
                block = {}
            continue
        key, sep, value = line.partition(": ")
        if not sep or key not in ("file", "after", "find", "replace", "breaks"):
            sys.exit(f"{path}:{number}: expected 'file: ', 'after: ', 'find: ', 'replace: ' or 'breaks: '")
        if not block:
            block["line"] = number
        block[key] = value
    return faults


def parse_shard(text):
    try:
        k, n = (int(part) for part in text.split("/"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not K/N")
    if n < 1 or not 1 <= k <= n:
        raise argparse.ArgumentTypeError(f"'{text}': K must be 1 to N")
    return k, n


def run(cmd, cwd, log, mode="w"):
    with open(log, mode) as out:
        return subprocess.call(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT) == 0


def write_newer(path, data):
    """Writes the file and moves its time past the one it had, so a build sees the change whatever
    the file system's timestamp resolution."""
    before = os.stat(path).st_mtime if os.path.exists(path) else 0
    with open(path, "wb") as f:
        f.write(data)
    stamp = max(time.time(), before + 2)
    os.utime(path, (stamp, stamp))


def mirror(src, root=ROOT):
    """Makes src hold exactly the tracked files and the untracked ones git does not ignore, as they
    are now: files whose bytes differ are written, files gone from the tree are removed."""
    names = subprocess.check_output(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=root).split(b"\0")
    wanted = set()
    for name in names:
        if not name:
            continue
        rel = name.decode()
        source = os.path.join(root, rel)
        if not os.path.isfile(source):
            continue
        wanted.add(rel)
        target = os.path.join(src, rel)
        with open(source, "rb") as f:
            data = f.read()
        if os.path.isfile(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        write_newer(target, data)
        shutil.copymode(source, target)
    for top, dirs, files in os.walk(src, topdown=False):
        for name in files:
            path = os.path.join(top, name)
            if os.path.relpath(path, src) not in wanted:
                os.remove(path)
        if top != src and not os.listdir(top):
            os.rmdir(top)


def code_digest(path):
    """The digest of what a program or image loads: every allocated ELF section but the notes (the
    build id follows the debugging data), or the whole file for anything else (PE32+ images)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return hashlib.sha256(data).hexdigest()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    digest = hashlib.sha256()
    for i in range(shnum):
        _, kind, flags, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        if flags & 2 and kind not in (7, 8):  # SHF_ALLOC; SHT_NOTE and SHT_NOBITS hold no code
            digest.update(data[offset:offset + size])
    return digest.hexdigest()


def build_digests(build):
    """The code digest of every program, shared library and image the build links."""
    digests = {}
    for top, dirs, files in os.walk(build):
        dirs[:] = sorted(d for d in dirs if d != "CMakeFiles")
        for name in sorted(files):
            path = os.path.join(top, name)
            if name.endswith((".so", ".efi")) or (os.access(path, os.X_OK) and not name.endswith((".sh", ".py"))):
                digests[os.path.relpath(path, build)] = code_digest(path)
    return digests


def planted_text(fault, path):
    """Returns (original, planted, line index) for the fault planted in the file at path, or
    (original, None, why) when it cannot be planted there: no such file, the anchor or the text not
    found exactly once, or a replacement that leaves the line as it was."""
    try:
        with open(path, encoding="utf-8") as f:
            original = f.read()
    except OSError:
        return None, None, "no such file"
    lines = original.split("\n")
    start = 0
    if "after" in fault:
        anchors = [i for i, line in enumerate(lines) if fault["after"] in line]
        if len(anchors) != 1:
            return original, None, f"'after' text found on {len(anchors)} lines"
        start = anchors[0] + 1
    hits = [i for i, line in enumerate(lines) if i >= start and fault["find"] in line]
    if "after" in fault:
        hits = hits[:1]
    if len(hits) != 1:
        return original, None, f"text found on {len(hits)} lines"
    line = lines[hits[0]]
    if line.count(fault["find"]) != 1:
        return original, None, f"text found {line.count(fault['find'])} times on line {hits[0] + 1}"
    lines[hits[0]] = line.replace(fault["find"], fault["replace"])
    if lines[hits[0]] == line:
        return original, None, f"the replacement leaves line {hits[0] + 1} as it was"
    return original, "\n".join(lines), hits[0]


def changed_since(faults, commit, faults_path, root=ROOT):
    """The faults that may plant or be caught otherwise than at commit: the file they plant in
    changed or the fault is not in the table commit had, then those a test program of whose folder
    changed (tests/bootpolicy/: bootpolicy)."""
    names = subprocess.check_output(["git", "diff", "--name-only", commit, "--"], cwd=root, text=True).split()
    names += subprocess.check_output(["git", "ls-files", "-o", "--exclude-standard"], cwd=root, text=True).split()
    tests = {"_" + os.path.dirname(os.path.relpath(name, "tests")).replace("/", "_") + "_"
             for name in names if name.startswith("tests/")}
    try:
        old = subprocess.run(["git", "show", f"{commit}:{os.path.relpath(faults_path, root)}"], cwd=root,
                             capture_output=True, text=True, check=True).stdout
    except subprocess.CalledProcessError:
        old = ""
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write(old)
        f.flush()
        before = {key(fault) for fault in read_faults(f.name)} if old else set()

    def tested_by_changed(fault):
        area = "_" + os.path.dirname(fault["file"]).replace("/", "_") + "_"
        return area != "__" and any(area in program for program in tests)

    # Those whose own code or text changed first, for a run cut short.
    direct = [fault for fault in faults if fault["file"] in names or key(fault) not in before]
    return direct + [fault for fault in faults if fault not in direct and tested_by_changed(fault)]


def key(fault):
    return tuple(fault.get(k) for k in ("file", "after", "find", "replace"))


def check(faults, faults_path, root):
    """Plants nothing: reports every fault that could not be planted in the tree at root as it is."""
    problems = 0
    for fault in faults:
        _, planted, where = planted_text(fault, os.path.join(root, fault["file"]))
        if planted is None:
            problems += 1
            print(f"{faults_path}:{fault['line']}: {fault['file']}: {where} ({fault['breaks']})")
    print(f"{len(faults) - problems} of {len(faults)} faults plant")
    return 1 if problems else 0


SLOW_TEST_SECONDS = 2


def slow_tests(build):
    """The tests the last ctest runs in build took SLOW_TEST_SECONDS or more for (ctest's own
    record of each test's cost)."""
    slow = []
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("---"):
                    break
                name, _, cost = line.split()
                if float(cost) >= SLOW_TEST_SECONDS:
                    slow.append(name)
    except (OSError, ValueError):
        return []
    return sorted(slow)


def test_suites(bin_dir):
    """The GoogleTest suites of each test_NAME program in bin_dir, by NAME."""
    suites = {}
    for name in sorted(os.listdir(bin_dir)) if os.path.isdir(bin_dir) else []:
        if not name.startswith("test_"):
            continue
        try:
            listed = subprocess.run([os.path.join(bin_dir, name), "--gtest_list_tests"], capture_output=True,
                                    text=True, timeout=60).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        suites[name[len("test_"):]] = [line.split("#")[0].strip().rstrip(".") for line in listed.splitlines()
                                       if line.strip() and not line[0].isspace() and line.split("#")[0].strip().endswith(".")]
    return suites


def regex_text(text):
    """text as a regular expression that matches it alone (ctest's syntax)."""
    return "".join("\\" + c if c in ".[]()*+?^$|\\" else c for c in text)


def relocated_copy(source, target, old, new):
    """Copies the folder source to target, each file with its mode and times, with the text old
    (a path) replaced by new wherever a file holds it. The two have the same length, so programs
    and objects that hold the path stay valid, and the times keep a build up to date."""
    assert len(old) == len(new)
    old, new = old.encode(), new.encode()
    for top, dirs, files in os.walk(source):
        here = os.path.join(target, os.path.relpath(top, source))
        os.makedirs(here, exist_ok=True)
        for name in dirs + files:
            path, copy = os.path.join(top, name), os.path.join(here, name)
            if os.path.islink(path):
                os.symlink(os.fsencode(os.readlink(path)).replace(old, new), copy)
            elif name in files:
                with open(path, "rb") as f:
                    data = f.read()
                with open(copy, "wb") as f:
                    f.write(data.replace(old, new))
                shutil.copystat(path, copy)
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(top, d))]


class Scratch:
    """One scratch copy of the tree and its build."""

    def __init__(self, top, jobs, exclude=None):
        self.top = top
        self.src = os.path.join(top, "src")
        self.build = os.path.join(top, "build")
        self.logs = os.path.join(top, "logs")
        self.make = ["cmake", "--build", self.build, "-j", str(jobs)]
        self.ctest = ["ctest", "-j", str(jobs), "--timeout", "300", "--stop-on-failure"]
        # The table's own check fails on any planted fault: it would catch them all.
        self.skipped = "^mutants\\.table$" + (f"|{exclude}" if exclude else "")
        self.slow = []  # names of the tests that took SLOW_TEST_SECONDS or more on the unplanted tree
        self.suites = {}  # test program (test_ left out) -> its test suites
        self.baseline = {}

    def tests(self, planted=None):
        """The ctest runs a planted fault goes through, in turn: the tests of the programs that test
        the planted file's folder first, then the other quick tests, then the other slow ones, so
        that most faults are caught in seconds. Together they are the whole suite."""
        runs, skipped = [], self.skipped
        first = self.area_tests(planted) if planted else None
        if first:
            runs.append(self.ctest + ["-R", first, "-E", skipped])
            skipped += "|" + first
        if self.slow:
            slow = "^(" + "|".join(regex_text(name) for name in self.slow) + ")$"
            return runs + [self.ctest + ["-E", f"{skipped}|{slow}"], self.ctest + ["-R", slow, "-E", skipped]]
        return runs + [self.ctest + ["-E", skipped]]

    def area_tests(self, planted):
        """A regular expression for the tests of the programs named after the folder of planted
        (bootpolicy/x.cpp: test_bootpolicy and test_sim_peers_bootpolicy), or None."""
        area = "_" + os.path.dirname(planted).replace("/", "_") + "_"
        suites = sorted({suite for program, names in self.suites.items() if area in f"_{program}_" for suite in names})
        if area == "__" or not suites:
            return None
        return "^(" + "|".join(regex_text(suite) for suite in suites) + ")\\."

    def passes(self, log, planted=None):
        for number, test in enumerate(self.tests(planted)):
            if not run(test, self.build, log, "a" if number else "w"):
                return False
        return True

    def prepare(self, jobs=None, first=None):
        """Builds the unplanted tree and runs its tests. With first (a copy prepared already whose
        path has the same length), starts from a copy of first's tree and build instead of
        building everything again; the tests still run here."""
        os.makedirs(self.logs, exist_ok=True)
        if first is not None and len(first.top) == len(self.top):
            for name in ("src", "build"):
                shutil.rmtree(os.path.join(self.top, name), ignore_errors=True)
                relocated_copy(os.path.join(first.top, name), os.path.join(self.top, name), first.top, self.top)
            # CMake removes the outputs of a custom command whose rule changed since its last run,
            # and these rules changed only by the path just replaced.
            for top, dirs, files in os.walk(self.build):
                if "CMakeRuleHashes.txt" in files:
                    os.remove(os.path.join(top, "CMakeRuleHashes.txt"))
        mirror(self.src)
        configure = ["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_BUILD_TYPE=Debug"]
        make = self.make if jobs is None else self.make[:-1] + [str(jobs)]
        if not (run(configure, ROOT, os.path.join(self.logs, "configure.log"))
                and run(make, ROOT, os.path.join(self.logs, "build.log"))
                and self.passes(os.path.join(self.logs, "test.log"))):
            return f"the unplanted tree does not build or pass its tests: see {self.logs}"
        self.slow = slow_tests(self.build)
        self.suites = test_suites(os.path.join(self.build, "bin"))
        self.baseline = build_digests(self.build)
        return None

    def plant(self, index, fault):
        """Returns (outcome, detail): caught, survived, stale, unbuilt or unchanged."""
        path = os.path.join(self.src, fault["file"])
        original, planted, where = planted_text(fault, path)
        if planted is None:
            return "stale", where
        log = os.path.join(self.logs, f"fault-{index:03d}.log")
        write_newer(path, planted.encode("utf-8"))
        try:
            if not run(self.make, ROOT, log):
                return "unbuilt", log
            if build_digests(self.build) == self.baseline:
                return "unchanged", f"line {where + 1}"
            if self.passes(log, fault["file"]):
                return "survived", f"line {where + 1}"
            return "caught", log
        finally:
            write_newer(path, original.encode("utf-8"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="build and test jobs in all")
    parser.add_argument("--parallel", type=int, default=1, help="faults planted at a time")
    parser.add_argument("--shard", type=parse_shard, default=(1, 1), metavar="K/N")
    parser.add_argument("--faults", default=os.path.join(ROOT, "cmake", "mutants.txt"))
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build-mutants"))
    parser.add_argument("--only", help="plant only the faults whose file contains this text")
    parser.add_argument("--since", metavar="COMMIT", help="plant only the faults whose file or whose folder's tests "
                        "changed since COMMIT, and the faults the table did not have then")
    parser.add_argument("--list", action="store_true", help="list the faults chosen, plant none")
    parser.add_argument("--check", action="store_true", help="build nothing: check that each fault chosen plants "
                        "once in the tree as it is and changes its line")
    parser.add_argument("--root", default=ROOT, help="the tree --check looks in")
    parser.add_argument("--exclude", help="leave out the tests whose names match this regular expression (ctest -E), "
                        "to check new faults quickly against the tests that should catch them")
    args = parser.parse_args()

    faults = read_faults(args.faults)
    if args.only:
        faults = [f for f in faults if args.only in f["file"]]
    if args.since:
        faults = changed_since(faults, args.since, args.faults)
    k, n = args.shard
    faults = faults[k - 1::n]
    if args.check:
        return check(faults, os.path.relpath(args.faults), args.root)
    if args.list:
        for fault in faults:
            print(f"{os.path.relpath(args.faults, ROOT)}:{fault['line']}: {fault['file']}: {fault['breaks']}")
        return 0

    began = time.monotonic()
    parallel = max(1, min(args.parallel, len(faults)))
    jobs = max(1, args.jobs // parallel)
    scratches = [Scratch(os.path.join(args.scratch, f"copy-{i + 1}") if parallel > 1 else args.scratch, jobs, args.exclude)
                 for i in range(parallel)]
    # One build with every job; the other copies start from it.
    first = scratches[0]
    problem = first.prepare(args.jobs)
    if problem:
        sys.exit(problem)
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        for problem in pool.map(lambda s: s.prepare(first=first), scratches[1:]):
            if problem:
                sys.exit(problem)
    print(f"prepared in {time.monotonic() - began:.0f} s", flush=True)

    free = list(scratches)
    lock = threading.Lock()
    results = {}

    def plant(item):
        index, fault = item
        with lock:
            scratch = free.pop()
        began_fault = time.monotonic()
        try:
            outcome, detail = scratch.plant(index, fault)
        finally:
            with lock:
                free.append(scratch)
        label = f"{fault['file']}: {fault['breaks']}"
        with lock:
            results[index] = (outcome, label, detail)
            shown = {"caught": "caught", "survived": "SURVIVED", "stale": "stale",
                     "unbuilt": "does not build", "unchanged": "changes no code"}[outcome]
            print(f"[{index}/{len(faults)}] {shown}: {label} ({time.monotonic() - began_fault:.0f} s)", flush=True)

    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        list(pool.map(plant, enumerate(faults, 1)))

    ordered = [results[i] for i in sorted(results)]
    kinds = {kind: [f"{label} ({detail})" for outcome, label, detail in ordered if outcome == kind]
             for kind in ("survived", "stale", "unbuilt", "unchanged")}
    if kinds["survived"]:
        print("survivors:")
        for s in kinds["survived"]:
            print("  " + s)
    if kinds["stale"] or kinds["unbuilt"]:
        print("not planted (update cmake/mutants.txt):")
        for s in kinds["stale"] + kinds["unbuilt"]:
            print("  " + s)
    if kinds["unchanged"]:
        print("planted but the code is the same (no test can see them; choose another fault):")
        for s in kinds["unchanged"]:
            print("  " + s)
    planted = sum(1 for outcome, _, _ in ordered if outcome in ("caught", "survived"))
    caught = sum(1 for outcome, _, _ in ordered if outcome == "caught")
    print(f"time: {time.monotonic() - began:.0f} s, {parallel} at a time")
    print(f"{planted} planted, {caught} caught")
    bad = kinds["survived"] or kinds["stale"] or kinds["unbuilt"] or kinds["unchanged"]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
