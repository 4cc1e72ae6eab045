#!/usr/bin/env python3
"""Mutation check: plants each fault of cmake/mutants.txt, one at a time, in a scratch copy of the
tree, builds it, runs the tests and lists the faults no test caught (the survivors).

A fault is a block of lines, blocks separated by blank lines ('#' lines are comments):
    file: path from the tree root
    after: (optional) text of exactly one line; find then looks only below it, at the first match
    find: text that occurs on exactly one line of that file (once per line)
    replace: what that text becomes
    breaks: the behaviour the fault breaks
The last line printed is "N planted, M caught". A fault whose text is not found once, or that does
not build, is reported and not counted as planted; the exit status is 1 unless every planted fault
was caught and none was stale.
"""
import argparse
import os
import shutil
import subprocess
import sys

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
        block[key] = value
    return faults


def run(cmd, cwd, log):
    with open(log, "w") as out:
        return subprocess.call(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT) == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", default=str(os.cpu_count() or 2))
    parser.add_argument("--faults", default=os.path.join(ROOT, "cmake", "mutants.txt"))
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build-mutants"))
    parser.add_argument("--only", help="plant only the faults whose file contains this text")
    args = parser.parse_args()

    faults = read_faults(args.faults)
    if args.only:
        faults = [f for f in faults if args.only in f["file"]]
    src = os.path.join(args.scratch, "src")
    build = os.path.join(args.scratch, "build")
    logs = os.path.join(args.scratch, "logs")
    os.makedirs(logs, exist_ok=True)

    # The scratch copy: the tracked files and the untracked ones git does not ignore, as they are now.
    # Only files whose bytes differ are written (with a new time), so the build there stays
    # incremental and never keeps an object built from a planted fault.
    files = subprocess.check_output(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT).split(b"\0")
    for name in files:
        if not name:
            continue
        rel = name.decode()
        source = os.path.join(ROOT, rel)
        if not os.path.isfile(source):
            continue
        target = os.path.join(src, rel)
        with open(source, "rb") as f:
            data = f.read()
        if os.path.isfile(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        shutil.copymode(source, target)

    configure = ["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Debug"]
    make = ["cmake", "--build", build, "-j", args.jobs]
    test = ["ctest", "-j", args.jobs, "--timeout", "120", "--stop-on-failure"]
    if not (run(configure, ROOT, os.path.join(logs, "configure.log")) and run(make, ROOT, os.path.join(logs, "build.log"))
            and run(test, build, os.path.join(logs, "test.log"))):
        sys.exit(f"the unplanted tree does not build or pass its tests: see {logs}")

    planted = caught = 0
    survivors, stale = [], []
    for index, fault in enumerate(faults, 1):
        path = os.path.join(src, fault["file"])
        label = f"{fault['file']}: {fault['breaks']}"
        try:
            with open(path, encoding="utf-8") as f:
                original = f.read()
        except OSError:
            stale.append(label + " (no such file)")
            print(f"[{index}/{len(faults)}] stale, no file: {label}", flush=True)
            continue
        lines = original.split("\n")
        start = 0
        if "after" in fault:
            anchors = [i for i, line in enumerate(lines) if fault["after"] in line]
            start = anchors[0] + 1 if len(anchors) == 1 else len(lines)
        hits = [i for i, line in enumerate(lines) if i >= start and fault["find"] in line]
        if "after" in fault:
            hits = hits[:1]
        if len(hits) != 1 or lines[hits[0]].count(fault["find"]) != 1:
            stale.append(f"{label} (text found on {len(hits)} lines)")
            print(f"[{index}/{len(faults)}] stale, text found on {len(hits)} lines: {label}", flush=True)
            continue
        lines[hits[0]] = lines[hits[0]].replace(fault["find"], fault["replace"])
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        log = os.path.join(logs, f"fault-{index:02d}.log")
        try:
            if not run(make, ROOT, log):
                stale.append(f"{label} (does not build, {log})")
                print(f"[{index}/{len(faults)}] does not build: {label}", flush=True)
                continue
            planted += 1
            if run(test, build, log):
                survivors.append(f"{label} (line {hits[0] + 1})")
                print(f"[{index}/{len(faults)}] SURVIVED: {label}", flush=True)
            else:
                caught += 1
                print(f"[{index}/{len(faults)}] caught: {label}", flush=True)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)

    if survivors:
        print("survivors:")
        for s in survivors:
            print("  " + s)
    if stale:
        print("not planted (update cmake/mutants.txt):")
        for s in stale:
            print("  " + s)
    print(f"{planted} planted, {caught} caught")
    return 0 if caught == planted and not stale else 1


if __name__ == "__main__":
    sys.exit(main())
