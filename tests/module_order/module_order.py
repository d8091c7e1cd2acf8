#!/usr/bin/env python3
"""Checks that the modules under src/ depend one way.

Each folder under src/ is a module. A file may include headers of its own module and of modules
in an earlier tier, never of its own tier or a later one, so the modules form no cycle:

    core <- platform <- json, http, config, identity <- ingest, heartbeat <- collectors
         <- windows_service <- main

An include is an edge when it is written with quotes and its first path segment names a folder
under src/ ("core/result.h"); test headers ("http_test_server.h", "support/...") are not. A folder
under src/ that has no tier is an error too, so a new module has to be placed.

Usage:
    module_order.py SRC_DIR   check a tree: prints each bad edge, exits 1 if there is any
    module_order.py --self-test   check the checker on small trees made for the purpose
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
import tree_check  # noqa: E402

TIERS = [
    ["core"],
    ["platform"],
    ["json", "http", "config", "identity"],
    ["ingest", "heartbeat"],
    ["collectors"],
    ["windows_service"],
    ["main"],
]
TIER_OF = {module: rank for rank, modules in enumerate(TIERS) for module in modules}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = (".h", ".cpp", ".in")


def problems(src_dir):
    """Every bad edge and unplaced module of the tree at src_dir, as lines, in path order."""
    modules = sorted(name for name in os.listdir(src_dir)
                     if os.path.isdir(os.path.join(src_dir, name)))
    found = []
    for module in modules:
        if module not in TIER_OF:
            found.append(f"src/{module}: module `{module}` has no place in the order "
                         "(add it to TIERS in tests/module_order/module_order.py and to the "
                         "README's source map)")
    for module in modules:
        for path, relative in tree_check.source_files(src_dir, module, SOURCE_ENDINGS):
            shown = "src/" + relative
            with open(path, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or "/" not in match.group(1):
                        continue
                    target = match.group(1).split("/", 1)[0]
                    if target == module or target not in modules:
                        continue
                    if module not in TIER_OF or target not in TIER_OF:
                        continue  # already reported as unplaced
                    if TIER_OF[target] < TIER_OF[module]:
                        continue
                    where = ("the same tier as" if TIER_OF[target] == TIER_OF[module]
                             else "a later tier than")
                    found.append(f"{shown}:{number}: `{module}` may not include "
                                 f"\"{match.group(1)}\": `{target}` is in {where} "
                                 f"`{module}`")
    return found


def check(src_dir):
    return tree_check.report(problems(src_dir), "include(s) against the module order")


def self_test():
    """The checker against trees with known faults; exits 1 when it misjudges any."""
    cases = [
        ("a clean tree", {
            "core/result.h": '#include <variant>\n#include "core/error.h"\n',
            "platform/platform.h": '#include "core/result.h"\n',
            "heartbeat/heartbeat.cpp": '#include "http/http_client.h"\n#include "json/json.h"\n'
                                       '#include "http_test_server.h"\n'
                                       '#include "support/temp_dir.h"\n',
            "main/main.cpp": '#include "windows_service/service.h"\n',
        }, []),
        ("a later tier", {
            "core/uuid.cpp": '#include "core/uuid.h"\n\n#include "platform/platform.h"\n',
            "platform/platform.h": "",
        }, ['src/core/uuid.cpp:3: `core` may not include "platform/platform.h": `platform` is '
            'in a later tier than `core`']),
        ("the same tier", {
            "heartbeat/heartbeat.cpp": '#include "ingest/ingest.h"\n',
            "ingest/ingest.h": "",
        }, ['src/heartbeat/heartbeat.cpp:1: `heartbeat` may not include "ingest/ingest.h": '
            '`ingest` is in the same tier as `heartbeat`']),
        ("the last tier, from a nested folder and a template", {
            "windows_service/impl/service.h": '  #  include "main/bootstrap.h"\n',
            "http/ca_bundle.cpp.in": '#include "main/schedule.h"\n',
            "main/bootstrap.h": "",
        }, ['src/http/ca_bundle.cpp.in:1: `http` may not include "main/schedule.h": `main` is '
            'in a later tier than `http`',
            'src/windows_service/impl/service.h:1: `windows_service` may not include '
            '"main/bootstrap.h": `main` is in a later tier than `windows_service`']),
        ("an unplaced module", {
            "api/post.cpp": '#include "http/http_client.h"\n',
            "http/http_client.h": "",
        }, ["src/api: module `api` has no place in the order (add it to TIERS in "
            "tests/module_order/module_order.py and to the README's source map)"]),
    ]
    return tree_check.judge(cases, problems)


def main(argv):
    return tree_check.main(argv, __doc__, check, self_test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
