#!/usr/bin/env python3
"""Checks that tests guard what they claim: applies one change at a time to
the source, rebuilds, runs the chosen tests and reports whether they failed.

    tools/mutants.py LIST [--build DIR]

LIST has one change a line, four fields separated by tabs:

    path<TAB>text to find<TAB>replacement<TAB>ctest regex

The text must occur exactly once in the file. "\\n" and "\\t" in the two text
fields stand for a newline and a tab. Blank lines and lines starting with #
are skipped. Every file is put back after its change, also on Ctrl-C. A
change is "caught" when a test of the regex fails, "SURVIVED" when all pass.
Not part of CI: it rebuilds once per change.
"""
import argparse
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def unescape(text):
    return text.replace("\\n", "\n").replace("\\t", "\t")


def read_changes(path):
    changes = []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4:
            sys.exit(f"{path}:{number}: expected 4 tab-separated fields, found {len(fields)}")
        source, old, new, tests = fields
        changes.append((number, source, unescape(old), unescape(new), tests))
    return changes


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def try_change(build, source, old, new, tests):
    path = ROOT / source
    original = path.read_text()
    if original.count(old) != 1:
        return f"text found {original.count(old)} times"
    try:
        path.write_text(original.replace(old, new))
        if run(["cmake", "--build", str(build)], ROOT) != 0:
            return "does not build"
        failed = run(["ctest", "--timeout", "120", "-R", tests], build) != 0
        return "caught" if failed else "SURVIVED"
    finally:
        path.write_text(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("list")
    parser.add_argument("--build", default=str(ROOT / "build"))
    arguments = parser.parse_args()
    build = pathlib.Path(arguments.build)
    survived = 0
    for number, source, old, new, tests in read_changes(arguments.list):
        verdict = try_change(build, source, old, new, tests)
        survived += verdict != "caught"
        print(f"{number:4}  {verdict:18}  {source}  [{tests}]", flush=True)
    run(["cmake", "--build", str(build)], ROOT)
    return 1 if survived else 0


if __name__ == "__main__":
    sys.exit(main())
