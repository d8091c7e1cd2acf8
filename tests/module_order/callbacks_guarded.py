#!/usr/bin/env python3
"""Checks that every libcurl callback the agent installs catches everything it could throw.

An exception must never unwind through libcurl's C frames, so each function handed to a
CURLOPT_*FUNCTION option runs its work through the client's guard (`guard.run(` or
`guard_.run(`, src/http/callback_guard.h) or, outside src/http where that guard is not at hand,
is one try block that ends in `catch (...)`. This finds each such option in src, then the
definition of the function it names in the same file, and reports each one that is neither, or
whose definition is not there.

Usage:
    callbacks_guarded.py ROOT       check the C++ files under ROOT/src: prints each one, exits 1
                                    if any
    callbacks_guarded.py --self-test   check the checker on small trees made for the purpose
"""

import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
import tree_check  # noqa: E402

INSTALL = re.compile(r"CURLOPT_(\w+)FUNCTION\s*,\s*&?(?:\w+::)*(\w+)\s*\)")
GUARD = re.compile(r"\bguard_?(?:\.|->)run\(")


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
    if GUARD.search(body):
        return True
    body = body.strip()
    return body.startswith("try {") and re.search(r"catch \(\.\.\.\) \{[^{}]*\}$", body) is not None


def problems(root):
    found = []
    for full, shown in tree_check.source_files(root, "src", (".cpp",)):
        if shown.endswith("_test.cpp"):
            continue
        with open(full, encoding="utf-8") as source:
            text = source.read()
        for option, function in INSTALL.findall(text):
            body = definition(text, function)
            if body is None:
                found.append(f"{shown}: CURLOPT_{option}FUNCTION names {function}, whose "
                             "definition is not in this file")
            elif not guarded(body):
                found.append(f"{shown}: {function} (CURLOPT_{option}FUNCTION) lets an exception "
                             "reach libcurl: run its work through guard.run()")
    return found


def check(root):
    return tree_check.report(problems(root), "libcurl callback(s) that do not catch everything")


def self_test():
    """The checker against trees with known faults; exits 1 when it misjudges any."""
    advice = " lets an exception reach libcurl: run its work through guard.run()"
    cases = [
        ("guarded callbacks, a try block outside src/http, tests left alone", {
            "src/http/transfer.cpp":
                "void install(CURL* h) {\n"
                "  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);\n"
                "  set(CURLOPT_WRITEFUNCTION, on_body);\n}\n"
                "size_t Transfer::on_header(char* d, size_t s, size_t n, void* self) {\n"
                "  return t->guard_.run(\"header\", size_t{0}, [&] { return n; });\n}\n"
                "size_t on_body(char*, size_t, size_t n, void*) {\n"
                "  return impl->guard.run(\"write\", size_t{0}, [&] { return n; });\n}\n",
            "src/platform/posix/tls.cpp":
                "void apply(CURL* h) { set(CURLOPT_SSL_CTX_FUNCTION, &State::on_ctx); }\n"
                "CURLcode State::on_ctx(CURL*, void* c, void* self) {\n"
                "  try {\n    return add(c);\n  } catch (...) {\n"
                "    return CURLE_ABORTED_BY_CALLBACK;\n  }\n}\n",
            "src/http/client_test.cpp": "void f() { set(CURLOPT_READFUNCTION, &unguarded); }\n",
        }, []),
        ("an unguarded callback, one defined elsewhere, a try that lets some through", {
            "src/http/client.cpp":
                "void setup() {\n  set(CURLOPT_READFUNCTION, &Impl::on_read);\n"
                "  set(CURLOPT_SEEKFUNCTION, &Impl::on_seek);\n}\n"
                "size_t Impl::on_read(char* b, size_t s, size_t n, void* self) {\n"
                "  return static_cast<Impl*>(self)->read(b, s * n);\n}\n",
            "src/platform/tls.cpp":
                "void apply() { set(CURLOPT_SSL_CTX_FUNCTION, &on_ctx); }\n"
                "CURLcode on_ctx(CURL*, void* c, void*) {\n"
                "  try {\n    return add(c);\n  } catch (const std::bad_alloc&) {\n"
                "    return CURLE_OUT_OF_MEMORY;\n  }\n}\n",
        }, ["src/http/client.cpp: on_read (CURLOPT_READFUNCTION)" + advice,
            "src/http/client.cpp: CURLOPT_SEEKFUNCTION names on_seek, whose definition is not "
            "in this file",
            "src/platform/tls.cpp: on_ctx (CURLOPT_SSL_CTX_FUNCTION)" + advice]),
    ]
    return tree_check.judge(cases, problems)


def main(argv):
    return tree_check.main(argv, __doc__, check, self_test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
