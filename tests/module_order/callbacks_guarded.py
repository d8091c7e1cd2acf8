#!/usr/bin/env python3
"""Checks that every libcurl callback the agent installs runs its work through `guard.run`.

An exception must never unwind through libcurl's C frames, so each function handed to a
CURLOPT_*FUNCTION option must catch everything (src/http/callback_guard.h). This finds each such
option in the sources, then the definition of the function it names, and fails when that
definition neither goes through `guard.run(` nor is one try block with `catch (...)`, or when
the function cannot be found.

Usage: callbacks_guarded.py SOURCE_DIR
"""

import os
import re
import sys

INSTALL = re.compile(r"CURLOPT_(\w+)FUNCTION\s*,\s*&?(?:\w+::)*(\w+)\s*\)")


def definition(text, name):
    """The body of the function `name` defined in `text`, or None."""
    match = re.search(r"\b(?:\w+::)*%s\s*\([^;{]*\)\s*(?:noexcept\s*)?\{" % re.escape(name), text)
    if not match:
        return None
    depth = 0
    for at in range(match.end() - 1, len(text)):
        if text[at] == "{":
            depth += 1
        elif text[at] == "}":
            depth -= 1
            if depth == 0:
                return text[match.end():at]
    return None


def guarded(body):
    """Whether a callback's body goes through the client's guard, or is one try block that
    catches everything (a callback outside src/http, which cannot use the client's guard)."""
    if re.search(r"\bguard_?(?:\.|->)run\(", body):
        return True
    return body.strip().startswith("try {") and "catch (...)" in body


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    root = argv[1]
    found = []
    installed = 0
    for path, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(".cpp") or name.endswith("_test.cpp"):
                continue
            file = os.path.join(path, name)
            with open(file, encoding="utf-8") as source:
                text = source.read()
            for option, function in INSTALL.findall(text):
                installed += 1
                body = definition(text, function)
                shown = os.path.relpath(file, root)
                if body is None:
                    found.append(f"{shown}: CURLOPT_{option}FUNCTION names {function}, "
                                 "whose definition is not in this file")
                elif not guarded(body):
                    found.append(f"{shown}: {function} (CURLOPT_{option}FUNCTION) does not run "
                                 "its work through guard.run()")
    if installed == 0:
        found.append("no libcurl callback found: the check looks in the wrong place")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
