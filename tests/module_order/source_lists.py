#!/usr/bin/env python3
"""Checks that CMakeLists.txt names every C++ source file of the agent, the lab and the tests.

The source lists are explicit, so a file that no list names is never built: a library file would
go missing from the agent, a test file would quietly never run. This names each such file, and
each listed file that does not exist.

Usage: source_lists.py SOURCE_DIR
"""

import os
import re
import sys

FOLDERS = ("src", "lab", "tests", "packaging", "bench")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    root = argv[1]
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as text:
        cmake = text.read()
    listed = set(re.findall(r"(?<![\w/.])((?:%s)/[\w/.-]+\.cpp)(?![\w.])" % "|".join(FOLDERS),
                            cmake))
    present = set()
    for folder in FOLDERS:
        for path, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith(".cpp"):
                    present.add(os.path.relpath(os.path.join(path, name), root).replace(os.sep, "/"))
    found = [f"{path}: in no source list of CMakeLists.txt" for path in sorted(present - listed)]
    found += [f"{path}: listed in CMakeLists.txt but missing" for path in sorted(listed - present)]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
