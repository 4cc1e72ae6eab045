#!/usr/bin/env python3
"""The fault planter's own rules: shards that add up to the table, a scratch copy that mirrors the
tree, and the code digest that tells a fault that changes nothing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(ROOT, "cmake"))
import mutants  # noqa: E402

TABLE = "".join(f"file: f{i}.cpp\nfind: a{i}\nreplace: b{i}\nbreaks: fault {i}\n\n" for i in range(11))


def listed(table, *extra):
    out = subprocess.run([sys.executable, os.path.join(ROOT, "cmake", "mutants.py"), "--faults", table, "--list", *extra],
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()


class Shards(unittest.TestCase):
    def test_shards_are_disjoint_and_make_up_the_whole_table(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(TABLE)
        try:
            whole = listed(f.name)
            self.assertEqual(len(whole), 11)
            for n in (1, 2, 3, 4, 11, 12):
                parts = [listed(f.name, "--shard", f"{k}/{n}") for k in range(1, n + 1)]
                union = [line for part in parts for line in part]
                self.assertEqual(sorted(union), sorted(whole), f"shards of {n}")
                self.assertEqual(len(union), len(set(union)), f"shards of {n} overlap")
        finally:
            os.unlink(f.name)

    def test_a_shard_outside_its_count_is_refused(self):
        for bad in ("0/3", "4/3", "1/0", "x/2", "2"):
            with self.assertRaises(Exception, msg=bad):
                mutants.parse_shard(bad)


class Mirror(unittest.TestCase):
    def test_the_copy_loses_what_the_tree_lost_and_sees_every_rewrite(self):
        with tempfile.TemporaryDirectory() as top:
            tree, copy = os.path.join(top, "tree"), os.path.join(top, "copy")
            os.makedirs(os.path.join(tree, "sub"))
            subprocess.run(["git", "init", "-q", tree], check=True)
            for name in ("keep.cpp", "sub/gone.cpp"):
                with open(os.path.join(tree, name), "w") as f:
                    f.write(name)
            subprocess.run(["git", "add", "."], cwd=tree, check=True)
            mutants.mirror(copy, tree)
            self.assertTrue(os.path.isfile(os.path.join(copy, "sub", "gone.cpp")))
            os.remove(os.path.join(tree, "sub", "gone.cpp"))
            subprocess.run(["git", "add", "-A"], cwd=tree, check=True)
            kept = os.path.join(copy, "keep.cpp")
            before = os.stat(kept).st_mtime
            mutants.write_newer(kept, b"planted")
            mutants.mirror(copy, tree)
            self.assertEqual(sorted(os.listdir(copy)), ["keep.cpp"])
            with open(kept) as f:
                self.assertEqual(f.read(), "keep.cpp")
            # Restored within the same second it was planted: its time still moved forward twice.
            self.assertGreater(os.stat(kept).st_mtime, before + 3)


class Planting(unittest.TestCase):
    SOURCE = "int a = 1;\nif (x) {\n  y = 1;\n}\nif (z) {\n  y = 1; y = 1;\n  y = 1;\n}\n"

    def test_a_fault_plants_only_where_its_text_is_once(self):
        cases = [  # (fault, the line planted or why not)
            ({"find": "int a = 1;", "replace": "int a = 2;"}, 0),
            ({"after": "if (z)", "find": "y = 1;", "replace": "y = 2;"}, "found 2 times on line 6"),
            ({"after": "if (x)", "find": "y = 1;", "replace": "y = 2;"}, 2),
            ({"find": "y = 1;", "replace": "y = 2;"}, "found on 3 lines"),
            ({"find": "int b", "replace": "int c"}, "found on 0 lines"),
            ({"after": "if (", "find": "y = 1;", "replace": "y = 2;"}, "'after' text found on 2 lines"),
            ({"after": "while", "find": "int a", "replace": "int b"}, "'after' text found on 0 lines"),
            ({"after": "if (z)", "find": "if (x)", "replace": "if (y)"}, "found on 0 lines"),
            ({"find": "a = 1", "replace": "a = 1"}, "leaves line 1 as it was"),
        ]
        with tempfile.TemporaryDirectory() as top:
            path = os.path.join(top, "f.cpp")
            with open(path, "w") as f:
                f.write(self.SOURCE)
            for fault, expected in cases:
                original, planted, where = mutants.planted_text(fault, path)
                self.assertEqual(original, self.SOURCE)
                if isinstance(expected, int):
                    self.assertEqual(where, expected, fault)
                    lines = self.SOURCE.split("\n")
                    lines[expected] = lines[expected].replace(fault["find"], fault["replace"])
                    self.assertEqual(planted, "\n".join(lines), fault)
                else:
                    self.assertIsNone(planted, fault)
                    self.assertIn(expected, where, fault)
            self.assertEqual(mutants.planted_text({"find": "a", "replace": "b"}, path + ".gone")[2], "no such file")

    def test_the_check_fails_on_a_fault_that_no_longer_plants(self):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "f.cpp"), "w") as f:
                f.write(self.SOURCE)
            table = os.path.join(top, "faults.txt")
            good = "file: f.cpp\nfind: int a = 1;\nreplace: int a = 2;\nbreaks: a\n\n"
            for extra, status in (("", 0), ("file: f.cpp\nfind: int a = 3;\nreplace: int a = 4;\nbreaks: b\n", 1),
                                  ("file: g.cpp\nfind: int a = 1;\nreplace: int a = 4;\nbreaks: c\n", 1)):
                with open(table, "w") as f:
                    f.write(good + extra)
                done = subprocess.run([sys.executable, os.path.join(ROOT, "cmake", "mutants.py"), "--faults", table,
                                       "--root", top, "--check"], capture_output=True, text=True)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)


    def test_the_runs_of_a_planted_fault_make_up_the_suite_without_the_table_check(self):
        # With a fault planted the check fails, so it would count every fault as caught.
        names = ["mutants.table", "mutants.planter", "Slow.One", "Slow.Two/0", "SlowXOne", "Quick.One", "Quicker.One",
                 "Sweep.One", "Other.One"]
        suites = {"bootpolicy": ["Quick"], "sim_peers_bootpolicy": ["Slow"], "bootpolicyx": ["Other"],
                  "sim_core": ["Quicker"]}

        def chosen(command):
            include = command[command.index("-R") + 1] if "-R" in command else ""
            exclude = command[command.index("-E") + 1]
            return [n for n in names if re.search(include, n) and not re.search(exclude, n)]

        for exclude in (None, "Sweep"):
            for slow in ([], ["Slow.One", "Slow.Two/0"]):
                for planted, area in ((None, []), ("hal/x.cpp", []), ("bootpolicy/x.cpp", ["Quick.One", "Slow.One", "Slow.Two/0"]),
                                      ("sim/core/x.h", ["Quicker.One"])):
                    scratch = mutants.Scratch("/nonexistent", 1, exclude)
                    scratch.slow, scratch.suites = slow, suites
                    runs = [chosen(command) for command in scratch.tests(planted)]
                    whole = [n for n in names if n != "mutants.table" and not (exclude and n.startswith("Sweep"))]
                    what = (exclude, slow, planted)
                    self.assertEqual(sorted(n for r in runs for n in r), sorted(whole), what)
                    self.assertEqual(sorted(runs[0]) if area else [], sorted(area), "the tests of the planted file's folder first")
                    self.assertEqual(runs[-1] if slow else [], [n for n in slow if n not in area],
                                     "the other slow tests last")

    def test_slow_tests_are_read_from_the_costs_ctest_kept(self):
        with tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(build, "Testing", "Temporary"))
            with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt"), "w") as f:
                f.write("Quick.One 3 0.02\nSlow.Two/0 1 2.5\nEdge.Two 2 2\nNearly.Two 1 1.99\n---\nQuick.One\n")
            self.assertEqual(mutants.slow_tests(build), ["Edge.Two", "Slow.Two/0"])
            self.assertEqual(mutants.slow_tests(os.path.join(build, "none")), [])


    def test_a_copy_of_a_build_names_its_own_folder_and_keeps_every_time(self):
        with tempfile.TemporaryDirectory() as top:
            first, other = os.path.join(top, "copy-1"), os.path.join(top, "copy-2")
            os.makedirs(os.path.join(first, "bin"))
            program = os.path.join(first, "bin", "prog")
            with open(program, "wb") as f:
                f.write(b"\0root=" + first.encode() + b"/src\0" + first.encode() + b"\0")
            os.chmod(program, 0o755)
            os.utime(program, (1000000000, 1000000000))
            os.symlink(os.path.join(first, "bin", "prog"), os.path.join(first, "bin", "link"))
            mutants.relocated_copy(first, other, first, other)
            copied = os.path.join(other, "bin", "prog")
            with open(copied, "rb") as f:
                self.assertEqual(f.read(), b"\0root=" + other.encode() + b"/src\0" + other.encode() + b"\0")
            self.assertEqual(os.stat(copied).st_mtime, 1000000000)
            self.assertTrue(os.access(copied, os.X_OK))
            self.assertEqual(os.readlink(os.path.join(other, "bin", "link")), copied)


class Since(unittest.TestCase):
    def test_only_faults_whose_code_or_folder_tests_changed_or_that_are_new_are_chosen(self):
        def fault(name, text):
            return f"file: {name}\nfind: {text}\nreplace: x\nbreaks: {name} {text}\n\n"

        def commit(tree, files):
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                with open(os.path.join(tree, name), "w") as f:
                    f.write(text)
            subprocess.run(["git", "add", "-A"], cwd=tree, check=True)
            subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"], cwd=tree,
                           check=True)

        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(["git", "init", "-q", tree], check=True)
            table = os.path.join(tree, "cmake", "mutants.txt")
            old = fault("a/one.cpp", "a") + fault("b/two.cpp", "b") + fault("c/three.cpp", "c") + fault("d/four.cpp", "d")
            commit(tree, {"cmake/mutants.txt": old, "a/one.cpp": "a", "b/two.cpp": "b", "c/three.cpp": "c",
                          "d/four.cpp": "d", "tests/sim/peers/c/x_test.cpp": "t"})
            base = subprocess.check_output(["git", "rev-parse", "HEAD"], cwd=tree, text=True).strip()
            # b's code and c's tests change; a fault is added for d; a is untouched.
            commit(tree, {"cmake/mutants.txt": old + fault("d/four.cpp", "dd"), "b/two.cpp": "bb",
                          "tests/sim/peers/c/x_test.cpp": "tt"})
            with open(os.path.join(tree, "a", "one.cpp"), "a") as f:
                f.write("\n")  # not yet committed: still a change
            chosen = mutants.changed_since(mutants.read_faults(table), base, table, tree)
            self.assertEqual([(f["file"], f["find"]) for f in chosen],
                             [("a/one.cpp", "a"), ("b/two.cpp", "b"), ("d/four.cpp", "dd"), ("c/three.cpp", "c")])


@unittest.skipUnless(shutil.which("cc"), "no C compiler to build the programs compared")
class Digest(unittest.TestCase):
    def build(self, top, name, source, *flags):
        path = os.path.join(top, name)
        with open(path + ".c", "w") as f:
            f.write(source)
        subprocess.run(["cc", "-O1", *flags, "-o", path, path + ".c"], check=True)
        return mutants.code_digest(path)

    def test_only_code_and_data_count(self):
        body = "int main(int argc, char **argv) { return argc > %s ? 3 : 4; }\n"
        with tempfile.TemporaryDirectory() as top:
            plain = self.build(top, "plain", body % "1")
            # Other debugging data and another build id: the same code.
            self.assertEqual(self.build(top, "debug", "\n" + body % "1", "-g"), plain)
            self.assertNotEqual(self.build(top, "changed", body % "2"), plain)


if __name__ == "__main__":
    unittest.main()
