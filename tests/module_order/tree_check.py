"""What the checks of the source tree beside this file share: judging a checker on small trees
made for the purpose, and their command line (a tree to check, or --self-test)."""

import os
import sys
import tempfile


def source_files(base, folder, endings):
    """(path, name shown) of each file under base/folder whose name ends in one of `endings`, in
    path order; the name shown is the path from `base`, with forward slashes."""
    for path, subfolders, files in os.walk(os.path.join(base, folder)):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith(endings):
                full = os.path.join(path, name)
                yield full, os.path.relpath(full, base).replace(os.sep, "/")


def report(found, what):
    """Prints each problem found, then how many there are of `what`; returns the exit status."""
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} {what}")
        return 1
    return 0


def judge(cases, problems):
    """Writes each case's files (path: text) into a fresh tree and compares problems(tree) with
    the lines the case wants; prints each misjudged case and returns 1 if there is any."""
    failures = 0
    for name, files, want in cases:
        with tempfile.TemporaryDirectory(prefix="halvix-tree-check-") as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
            got = problems(root)
        if got != want:
            failures += 1
            print(f"FAIL: {name}\n  want: {want}\n  got:  {got}")
    if failures:
        return 1
    print(f"all {len(cases)} cases judged right")
    return 0


def main(argv, usage_doc, check, self_test):
    """`check(TREE)` for one argument, `self_test()` for --self-test; the usage (the last
    paragraph of `usage_doc`) and status 2 otherwise."""
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(usage_doc.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    return check(argv[1])
