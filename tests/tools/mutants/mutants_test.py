#!/usr/bin/env python3
"""The fault planter's own rules: shards that add up to the table, a scratch copy that mirrors the
tree, and the code digest that tells a fault that changes nothing."""
import os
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
