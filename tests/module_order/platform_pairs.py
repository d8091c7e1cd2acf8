#!/usr/bin/env python3
"""Checks that the platform's files pair, and that the platform leaves libcurl to src/http.

src/platform/ declares the interface to the operating system one concern per header
(`process.h`, `files.h`, ...); each OS folder (posix/, windows/) implements a concern in the file
of the same stem (`posix/files.cpp`, `windows/files.cpp`), and the build picks the folder. So:

  - every .cpp of an OS folder implements the header of its stem, src/platform/STEM.h, or is
    that OS's own, declared by a header beside it (posix/systemd_unit.h);
  - a concern implemented in one OS folder is implemented in every one;
  - no file under src/platform/ includes libcurl (<curl/...>): the TLS backend that libcurl needs
    lives with the client in src/http, a tier above.

Tests (*_test.cpp) are left alone.

Usage:
    platform_pairs.py SRC_DIR   check a tree: prints each problem, exits 1 if there is any
    platform_pairs.py --self-test   check the checker on small trees made for the purpose
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
import tree_check  # noqa: E402

OS_FOLDERS = ("posix", "windows")
CURL_INCLUDE = re.compile(r"^\s*#\s*include\s*<curl/")
SOURCE_ENDINGS = (".h", ".cpp", ".in")


def problems(src_dir):
    """Every unpaired file and libcurl include under src_dir/platform, as lines, in path order."""
    platform = os.path.join(src_dir, "platform")
    found = []
    implemented = {}  # stem -> the OS folders that implement src/platform/STEM.h
    for folder in OS_FOLDERS:
        here = os.path.join(platform, folder)
        if not os.path.isdir(here):
            continue
        for name in sorted(os.listdir(here)):
            stem, ending = os.path.splitext(name)
            if ending != ".cpp" or stem.endswith("_test"):
                continue
            if os.path.exists(os.path.join(platform, stem + ".h")):
                implemented.setdefault(stem, []).append(folder)
            elif not os.path.exists(os.path.join(here, stem + ".h")):
                found.append(f"src/platform/{folder}/{name}: implements no header: name it after "
                             f"the concern it implements (src/platform/STEM.h), or declare it in "
                             f"src/platform/{folder}/{stem}.h as {folder}'s own")
    for stem, folders in sorted(implemented.items()):
        for folder in OS_FOLDERS:
            if folder not in folders:
                found.append(f"src/platform/{stem}.h: implemented in "
                             f"{', '.join(f'{f}/{stem}.cpp' for f in folders)} but not in "
                             f"{folder}/{stem}.cpp")
    for path, shown in tree_check.source_files(src_dir, "platform", SOURCE_ENDINGS):
        with open(path, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                if CURL_INCLUDE.match(line):
                    found.append(f"src/{shown}:{number}: includes libcurl: the platform is a tier "
                                 "below the HTTP client, which owns everything libcurl needs")
    return sorted(found)


def check(src_dir):
    return tree_check.report(problems(src_dir), "problem(s) with the platform's files")


def self_test():
    """The checker against trees with known faults; exits 1 when it misjudges any."""
    cases = [
        ("a clean tree", {
            "platform/files.h": "",
            "platform/posix/files.cpp": '#include "platform/files.h"\n',
            "platform/windows/files.cpp": '#include "platform/files.h"\n',
            "platform/posix/systemd_unit.h": "",
            "platform/posix/systemd_unit.cpp": "",
            "platform/posix/systemd_unit_test.cpp": "",
            "platform/utf16.cpp": "#include <string>\n",
            "http/tls_backend.h": "#include <curl/curl.h>\n",
        }, []),
        ("a concern of one system, a file without a header, libcurl in the platform", {
            "platform/socket.h": "",
            "platform/windows/socket.cpp": "",
            "platform/posix/tls.cpp": "#include <openssl/ssl.h>\n",
            "platform/tls_roots.h": "#pragma once\n\n  #  include <curl/curl.h>\n",
        }, ["src/platform/posix/tls.cpp: implements no header: name it after the concern it "
            "implements (src/platform/STEM.h), or declare it in src/platform/posix/tls.h as "
            "posix's own",
            "src/platform/socket.h: implemented in windows/socket.cpp but not in posix/socket.cpp",
            "src/platform/tls_roots.h:3: includes libcurl: the platform is a tier below the HTTP "
            "client, which owns everything libcurl needs"]),
    ]
    return tree_check.judge(cases, problems)


def main(argv):
    return tree_check.main(argv, __doc__, check, self_test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
