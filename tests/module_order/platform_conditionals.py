#!/usr/bin/env python3
"""Checks that only src/platform/ asks the preprocessor which system it is built for.

Everything that differs between Windows and Linux sits behind src/platform/, and CMake picks the
implementation. A conditional anywhere else that tests a system macro (`#ifdef _WIN32`,
`#if defined(__linux__)`, `#elif !defined _WIN64 && ...`) is a second, hidden platform layer,
so each one is reported. Conditionals on anything else (library versions, `__SSE2__`, sanitizer
macros) are left alone.

Usage:
    platform_conditionals.py ROOT   check the C++ files under ROOT's src, lab, tests, bench, fuzz
                                    and packaging folders: prints each one, exits 1 if any
    platform_conditionals.py --self-test   check the checker on small trees made for the purpose
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
import tree_check  # noqa: E402

FOLDERS = ("src", "lab", "tests", "bench", "fuzz", "packaging")
ALLOWED = "src/platform/"
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
# The macros compilers define for the system they target.
SYSTEM_MACROS = {
    "_WIN32", "_WIN64", "WIN32", "_WINDOWS", "__WIN32__", "__WINDOWS__", "__MINGW32__",
    "__MINGW64__", "__CYGWIN__", "_MSC_VER", "__linux__", "__linux", "linux", "__gnu_linux__",
    "__unix__", "__unix", "unix", "__APPLE__", "__MACH__", "__FreeBSD__", "__ANDROID__",
}
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$")
WORD = re.compile(r"[A-Za-z_]\w*")


def directives(text):
    """(line number, directive text) of each line of `text`, continuation lines joined."""
    lines = text.split("\n")
    number = 0
    while number < len(lines):
        start = number
        line = lines[number]
        while line.endswith("\\") and number + 1 < len(lines):
            number += 1
            line = line[:-1] + " " + lines[number]
        number += 1
        yield start + 1, line


def without_comments(line):
    line = re.sub(r"/\*.*?\*/", " ", line)
    return line.split("//", 1)[0].split("/*", 1)[0]


def problems(root):
    """Every system conditional outside src/platform/ under root, as lines, in path order."""
    found = []
    for folder in FOLDERS:
        for full, shown in tree_check.source_files(root, folder, SOURCE_ENDINGS):
            if shown.startswith(ALLOWED):
                continue
            with open(full, encoding="utf-8") as source:
                text = source.read()
            for number, line in directives(text):
                match = CONDITIONAL.match(without_comments(line))
                if not match:
                    continue
                macros = sorted(set(WORD.findall(match.group(2))) & SYSTEM_MACROS)
                if macros:
                    found.append((shown, number, f"{shown}:{number}: `#{match.group(1)}` on "
                                  f"{', '.join(macros)} outside {ALLOWED}: put what differs "
                                  "behind src/platform/ and let CMake pick it"))
    return [line for _, _, line in sorted(found)]


def check(root):
    return tree_check.report(problems(root), f"system conditional(s) outside {ALLOWED}")


def self_test():
    """The checker against trees with known faults; exits 1 when it misjudges any."""
    advice = " outside src/platform/: put what differs behind src/platform/ and let CMake pick it"
    cases = [
        ("a clean tree", {
            "src/http/client.cpp": "#if LIBCURL_VERSION_NUM >= 0x080900\n#endif\n"
                                   "// On _WIN32 this is Schannel.\n#include <string>\n",
            "src/json/reader.cpp": "#if defined(__SSE2__)\n#endif\n#ifdef WIN32_LEAN\n#endif\n",
            "src/platform/posix/tls.cpp": "#ifndef _WIN32\n#endif\n",
            "src/platform/platform.h": "#if defined(__linux__)\n#endif\n",
            "lab/main.cpp": "#ifndef NDEBUG\n#endif\n",
            "docs/notes.cpp": "#ifdef _WIN32\n#endif\n",
        }, []),
        ("each form of the conditional", {
            "src/http/client.cpp": "#ifdef _WIN32\n#endif\n"
                                   "  #  ifndef __linux__\n#endif\n"
                                   "#if defined(_WIN64)\n#elif defined __APPLE__\n#endif\n"
                                   "#if !defined(__MINGW32__) && FOO\n#endif\n",
        }, ["src/http/client.cpp:1: `#ifdef` on _WIN32" + advice,
            "src/http/client.cpp:3: `#ifndef` on __linux__" + advice,
            "src/http/client.cpp:5: `#if` on _WIN64" + advice,
            "src/http/client.cpp:6: `#elif` on __APPLE__" + advice,
            "src/http/client.cpp:8: `#if` on __MINGW32__" + advice]),
        ("a continued line, two macros, a comment, other folders", {
            "src/main/bootstrap.cpp": "#if FOO || \\\n    defined(__linux__) || _MSC_VER\n#endif\n"
                                      "#if BAR  // not on _WIN32\n#endif\n",
            "tests/windows/check.cpp": "#ifdef __CYGWIN__ /* old */\n#endif\n",
            "src/platform.h": "#ifdef _WIN32\n#endif\n",
        }, ["src/main/bootstrap.cpp:1: `#if` on _MSC_VER, __linux__" + advice,
            "src/platform.h:1: `#ifdef` on _WIN32" + advice,
            "tests/windows/check.cpp:1: `#ifdef` on __CYGWIN__" + advice]),
    ]
    return tree_check.judge(cases, problems)


def main(argv):
    return tree_check.main(argv, __doc__, check, self_test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
