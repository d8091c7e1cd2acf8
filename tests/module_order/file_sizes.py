#!/usr/bin/env python3
"""Checks that no source file of the agent under src/ is longer than a reader can hold.

A file is one idea: past a few hundred lines a second one is hiding inside it, and a file that
does several jobs hides their seams (what each one may assume of the others). Each C++ file under
src/ longer than LIMIT lines is reported; the tests beside the code (`*_test.cpp`) are not, as a
table of cases may rightly run long.

Usage:
    file_sizes.py ROOT   check the C++ files under ROOT/src: prints each one, exits 1 if any
    file_sizes.py --self-test   check the checker on small trees made for the purpose
"""

import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
import tree_check  # noqa: E402

LIMIT = 600
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")


def problems(root):
    """Every file under root/src over LIMIT lines, as lines, in path order."""
    found = []
    for full, shown in tree_check.source_files(root, "src", SOURCE_ENDINGS):
        if shown.endswith("_test.cpp"):
            continue
        with open(full, encoding="utf-8") as source:
            lines = source.read().count("\n")
        if lines > LIMIT:
            found.append(f"{shown}: {lines} lines, more than {LIMIT}: split it by what it does")
    return found


def check(root):
    return tree_check.report(problems(root), f"file(s) over {LIMIT} lines")


def self_test():
    """The checker against trees with known faults; exits 1 when it misjudges any."""
    advice = f"more than {LIMIT}: split it by what it does"
    cases = [
        ("files at the limit, tests and other folders", {
            "src/json/reader.cpp": "x\n" * LIMIT,
            "src/json/reader.h": "x\n" * LIMIT,
            "src/json/reader_test.cpp": "x\n" * (LIMIT * 2),
            "lab/big.cpp": "x\n" * (LIMIT + 1),
            "src/json/notes.txt": "x\n" * (LIMIT + 1),
        }, []),
        ("files past the limit", {
            "src/json/reader.cpp": "x\n" * (LIMIT + 1),
            "src/platform/windows/service.h": "x\n" * (LIMIT * 2),
            "src/json/reader_test.h": "x\n" * (LIMIT + 1),
        }, [f"src/json/reader.cpp: {LIMIT + 1} lines, " + advice,
            f"src/json/reader_test.h: {LIMIT + 1} lines, " + advice,
            f"src/platform/windows/service.h: {LIMIT * 2} lines, " + advice]),
    ]
    return tree_check.judge(cases, problems)


def main(argv):
    return tree_check.main(argv, __doc__, check, self_test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
