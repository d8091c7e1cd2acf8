#!/usr/bin/env python3
"""Prints the machine-readable copyright file of the agent's packages.

It names every component compiled into the executable with the copyright lines and licence
texts that the build machine's own Debian packages state for the files the build takes from
them, so the notices always match what was built. Each component is named on the command line:

    scripts/copyright.py curl nlohmann-json tomlplusplus ca-certificates

A component's files appear under a folder of its name (curl/lib/*); the agent's own files are
"Files: *". The licences follow as stand-alone paragraphs, each once.
"""
import re
import subprocess
import sys
import textwrap

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def under(*prefixes):
    return lambda pattern: pattern == "*" or pattern.startswith(prefixes)


# name: (Debian package whose copyright file states it, what the agent has of it, which of the
# package's Files patterns are compiled in)
COMPONENTS = {
    "curl": ("libcurl4-openssl-dev", "libcurl, linked statically", under("lib/", "include/")),
    "nlohmann-json": ("nlohmann-json3-dev", "JSON for Modern C++, header-only",
                      under("include/")),
    "tomlplusplus": ("libtomlplusplus-dev", "toml++, header-only", under("include/")),
    "ca-certificates": ("ca-certificates",
                        "the Mozilla root certificate bundle, embedded as the only roots the "
                        "agent trusts", lambda pattern: pattern == "mozilla/certdata.txt"),
    # The Windows executable is linked statically with the mingw-w64 C runtime and winpthreads.
    "mingw-w64": ("mingw-w64-x86-64-dev", "the mingw-w64 C runtime and winpthreads, linked "
                  "statically into the Windows executable",
                  under("mingw-w64-crt/", "mingw-w64-libraries/winpthreads/")),
}

AGENT = """\
Files: *
Copyright: Halvix
License: proprietary"""

PROPRIETARY = """\
License: proprietary
 Copyright Halvix. All rights reserved. The components named above keep
 their own licences, stated below."""


def paragraphs(text):
    """The copyright file's paragraphs as lists of (field, value) in file order."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields = []
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and fields:
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name.strip(), value.strip()))
        if fields:
            result.append(fields)
    return result


def field(paragraph, name):
    for key, value in paragraph:
        if key.lower() == name.lower():
            return value
    return None


def continuation(value):
    """A multi-line value as the copyright format writes it: one space, "." for empty lines."""
    lines = value.split("\n")
    out = [lines[0]]
    for line in lines[1:]:
        # The first blank is the continuation mark; any further indentation is the text's own.
        if line[:1] in (" ", "\t"):
            line = line[1:]
        line = line.rstrip()
        out.append(" " + (line if line.strip() not in ("", ".") else "."))
    return "\n".join(out)


def licence_names(expression):
    """The short names in a licence expression such as "GPL-2+ with X exception or MIT"."""
    names = []
    for part in re.split(r"\s+(?:or|and)\s+", expression.strip()):
        names.append(part.strip().strip(","))
    return names


def source_version(package):
    return subprocess.run(
        ["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package],
        check=True, capture_output=True, text=True).stdout.strip()


def main(names):
    unknown = [name for name in names if name not in COMPONENTS]
    if not names or unknown:
        sys.exit("usage: copyright.py COMPONENT... (of: %s)" % ", ".join(COMPONENTS))
    comment = ["The executable has these components compiled into it; their copyright",
               "notices and licences follow as the Debian packages it was built from",
               "state them:"]
    stanzas = []
    texts = {}  # licence name as written here -> its text
    needed = []
    for name in names:
        package, what, compiled_in = COMPONENTS[name]
        comment.extend(textwrap.wrap("%s/: %s (Debian source package %s)" % (
            name, what, source_version(package)), 72, initial_indent=" - ",
            subsequent_indent="   ", break_on_hyphens=False))
        with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8") as f:
            file_paragraphs = paragraphs(f.read())
        # This package's licence texts under names unique in the whole file: a name another
        # component already gave a different text to (two BSD-3-clause texts naming different
        # holders, say) gets the component's name after it.
        renamed = {}
        for paragraph in file_paragraphs:
            licence = field(paragraph, "License")
            first, _, body = (licence or "").partition("\n")
            first = first.strip()
            # Short names are case-insensitive.
            if not body.strip() or first.lower() in renamed:
                continue
            known = next((n for n in texts if n.lower() == first.lower()), None)
            if known is None:
                texts[first] = body
                renamed[first.lower()] = first
            elif " ".join(texts[known].split()) == " ".join(body.split()):
                renamed[first.lower()] = known
            else:
                unique = "%s-%s" % (first, name)
                texts[unique] = body
                renamed[first.lower()] = unique
        for paragraph in file_paragraphs:
            licence = field(paragraph, "License")
            files = field(paragraph, "Files")
            if licence is None or files is None:
                continue
            patterns = [p for p in files.split() if compiled_in(p)]
            if not patterns:
                continue
            first = licence.partition("\n")[0].strip()
            parts = re.split(r"(\s+(?:or|and)\s+)", first)
            parts = [renamed.get(part.lower(), part) for part in parts]
            expression = "".join(parts)
            lines = ["Files: " + " ".join("%s/%s" % (name, p) for p in patterns),
                     "Copyright: " + continuation(field(paragraph, "Copyright") or ""),
                     "License: " + expression]
            stanzas.append("\n".join(lines))
            for licence_name in licence_names(expression):
                if licence_name not in needed:
                    needed.append(licence_name)
    missing = [n for n in needed if n not in texts]
    if missing:
        sys.exit("copyright.py: no licence text for %s" % ", ".join(missing))

    out = ["Format: " + FORMAT + "\nUpstream-Name: halvix-agent\n"
           "Upstream-Contact: Halvix Agent Developers <agent@halvix.example>\n"
           "Comment: " + continuation("\n".join(comment))]
    out.append(AGENT)
    out.extend(stanzas)
    out.append(PROPRIETARY)
    for licence_name in needed:
        body = texts[licence_name]
        out.append(continuation("License: " + licence_name + "\n" + body))
    sys.stdout.write("\n\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
