#!/usr/bin/env python3
"""Prints the notices of the agent's packages: the machine-readable copyright file, or, with
--spdx, the package's software bill of materials (SPDX 2.3 JSON).

Both are made from the same facts: the agent's own licence (the LICENSE file at the top of the
source tree, Apache-2.0) and, for every component the executable is built with, the copyright
lines, licences and source version that the build machine's own Debian packages state for the
files the build takes from them, so the notices always match what was built. Each component is
named on the command line:

    scripts/copyright.py [--full-licence] [--source curl=TREE] curl nlohmann-json ...
    scripts/copyright.py --spdx NAME VERSION [--file PATH=FILE]... [--source curl=TREE] curl ...
    scripts/copyright.py --roots-of EXECUTABLE ... ca-certificates ...

A component's files appear under a folder of its name (curl/lib/*); the agent's own files are
"Files: *". The licences follow as stand-alone paragraphs, each once. The agent's own licence is
given in Debian's short form, which points to /usr/share/common-licenses; --full-licence gives
its whole text instead, for packages installed where that folder does not exist.

A component compiled from a Debian source tree of the build's own (the static libcurl that
scripts/build-curl.sh unpacks and builds) is stated by that tree, not by an installed package:
--source curl=TREE takes its notices from TREE/debian/copyright and its version from
TREE/debian/changelog.

A component linked dynamically (openssl, glibc, libstdc++, libgcc) is no part of the package and
has its own notices in its own package: the copyright file leaves it out and the bill of
materials names it. So does GCC's runtime that the Windows executable links statically
(mingw-libstdc++, mingw-libgcc), whose runtime library exception asks for no notice.
--file PATH=FILE adds a file of the package (PATH as the package installs it, FILE where it is
now) with its checksums to the bill of materials. The document's namespace is derived from
everything the document says and its time is SOURCE_DATE_EPOCH (default: the last commit's),
so the same package gives the same bytes.

--roots-of EXECUTABLE reads the root certificates compiled into EXECUTABLE: when they are not
Debian's Mozilla set (/usr/share/ca-certificates/mozilla), the build was given other roots
(HALVIX_CA_BUNDLE), and the notices and the bill of materials name those, by their count and
fingerprints, in place of the ca-certificates component, whose notices are then not the
executable's.
"""
import argparse
import base64
import datetime
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import textwrap
import urllib.parse
import uuid

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTACT = "Halvix Agent Developers <agent@halvix.example>"


def under(*prefixes):
    return lambda pattern: pattern == "*" or pattern.startswith(prefixes)


# How a component reaches the executable, and the SPDX relationship that says so.
STATIC, EMBEDDED, DYNAMIC = "STATIC_LINK", "CONTAINS", "DYNAMIC_LINK"

# name: (Debian package whose copyright file states it, what the agent has of it, how it is
# linked, which of the package's Files patterns are built in, its name as its authors give it,
# its SPDX purpose). A component whose package's copyright file is not machine-readable has a
# Notice instead of the patterns: its facts as they stand in that file.
COMPONENTS = {
    "curl": ("libcurl4-openssl-dev", "libcurl, linked statically", STATIC,
             under("lib/", "include/"), "libcurl", "LIBRARY"),
    "nlohmann-json": ("nlohmann-json3-dev", "JSON for Modern C++, header-only", EMBEDDED,
                      under("include/"), "nlohmann-json", "LIBRARY"),
    "tomlplusplus": ("libtomlplusplus-dev", "toml++, header-only", EMBEDDED, under("include/"),
                     "toml++", "LIBRARY"),
    "ca-certificates": ("ca-certificates",
                        "the Mozilla root certificate bundle, embedded as the only roots the "
                        "agent trusts", EMBEDDED,
                        lambda pattern: pattern == "mozilla/certdata.txt", "ca-certificates",
                        "FILE"),
    # The Windows executable is linked statically with the mingw-w64 C runtime and winpthreads.
    "mingw-w64": ("mingw-w64-x86-64-dev", "the mingw-w64 C runtime and winpthreads, linked "
                  "statically into the Windows executable", STATIC,
                  under("mingw-w64-crt/", "mingw-w64-libraries/winpthreads/"), "mingw-w64",
                  "LIBRARY"),
    # GCC's own runtime, linked statically into the Windows executable (-static). Its runtime
    # library exception asks for no notice in what it is linked into: named in the bill of
    # materials only.
    "mingw-libstdc++": ("g++-mingw-w64-x86-64-posix", "GCC's C++ runtime (libstdc++), linked "
                        "statically into the Windows executable", STATIC, None, "libstdc++",
                        "LIBRARY"),
    "mingw-libgcc": ("gcc-mingw-w64-x86-64-posix", "GCC's low-level runtime (libgcc), linked "
                     "statically into the Windows executable", STATIC, None, "libgcc", "LIBRARY"),
    # The Linux executable's TLS: Debian's shared libssl3, which the package depends on.
    "openssl": ("libssl3", "OpenSSL, linked dynamically (Debian's libssl3)", DYNAMIC,
                lambda pattern: pattern == "*", "OpenSSL", "LIBRARY"),
    # The Linux executable's other shared libraries, which the package depends on.
    "glibc": ("libc6", "the GNU C Library, linked dynamically (Debian's libc6)", DYNAMIC, None,
              "glibc", "LIBRARY"),
    "libstdc++": ("libstdc++6", "GCC's C++ runtime, linked dynamically (Debian's libstdc++6)",
                  DYNAMIC, None, "libstdc++", "LIBRARY"),
    "libgcc": ("libgcc-s1", "GCC's low-level runtime, linked dynamically (Debian's libgcc-s1)",
               DYNAMIC, None, "libgcc_s", "LIBRARY"),
}


class Notice:
    """A component's copyright and licence, as its package's free-form copyright file states
    them, in SPDX terms."""

    def __init__(self, copyright, licence):
        self.copyright = copyright
        self.licence = licence


GCC_RUNTIME = Notice("Free Software Foundation, Inc.", "GPL-3.0-or-later WITH GCC-exception-3.1")
NOTICES = {
    "mingw-libstdc++": GCC_RUNTIME,
    "mingw-libgcc": GCC_RUNTIME,
    "glibc": Notice("Free Software Foundation, Inc.", "LGPL-2.1-or-later"),
    "libstdc++": GCC_RUNTIME,
    "libgcc": GCC_RUNTIME,
}

# Root certificates other than the Mozilla set, given to the build by whoever made it.
VENDOR_ROOTS = "vendor-roots"
MOZILLA_ROOTS = "/usr/share/ca-certificates/mozilla"
PEM_BLOCK = re.compile(rb"-----BEGIN CERTIFICATE-----\n([A-Za-z0-9+/=\n]+?)-----END CERTIFICATE-----")


def certificates(data):
    """The DER bytes of each PEM certificate in data, in order."""
    return [base64.b64decode(block.replace(b"\n", b"")) for block in PEM_BLOCK.findall(data)]


def mozilla_roots():
    found = []
    for path in glob.glob(os.path.join(MOZILLA_ROOTS, "*.crt")):
        with open(path, "rb") as f:
            found.extend(certificates(f.read()))
    return sorted(found)


def embedded_roots(executable):
    with open(executable, "rb") as f:
        return sorted(certificates(f.read()))


def vendor_roots_what(roots):
    return ("root certificates given to the build (HALVIX_CA_BUNDLE) in place of Debian's "
            "Mozilla set, embedded as the only roots the agent trusts: %d, SHA-256 fingerprints "
            "%s" % (len(roots), ", ".join(hashlib.sha256(der).hexdigest() for der in roots)))


# The agent's own notice.
AGENT_COPYRIGHT = "Halvix"
AGENT_LICENCE = "Apache-2.0"
AGENT_LICENCE_SHORT = """\
Licensed under the Apache License, Version 2.0 (the "License");
you may not use this file except in compliance with the License.
You may obtain a copy of the License at
.
    http://www.apache.org/licenses/LICENSE-2.0
.
Unless required by applicable law or agreed to in writing, software
distributed under the License is distributed on an "AS IS" BASIS,
WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.
See the License for the specific language governing permissions and
limitations under the License.
.
On Debian systems, the complete text of the Apache License, Version 2.0
can be found in "/usr/share/common-licenses/Apache-2.0"."""

# Debian's short licence names that are SPDX identifiers under another spelling or name; the
# rest that SPDX knows are the same text in either. Any other name becomes a LicenseRef with
# its text beside it.
SPDX_NAMES = {"expat": "MIT", "lgpl-2+": "LGPL-2.0-or-later", "gpl-2+": "GPL-2.0-or-later",
              "bsd-3-clause": "BSD-3-Clause", "bsd-2-clause": "BSD-2-Clause"}
SPDX_SAME = {"apache-2.0", "curl", "isc", "mpl-2.0", "zpl-2.1"}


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
    """The Debian source package and its version, as two words."""
    return subprocess.run(
        ["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package],
        check=True, capture_output=True, text=True).stdout.strip()


def tree_version(tree):
    """An unpacked Debian source tree's package and version, as two words."""
    def changelog(name):
        return subprocess.run(
            ["dpkg-parsechangelog", "-l", os.path.join(tree, "debian", "changelog"), "-S", name],
            check=True, capture_output=True, text=True).stdout.strip()
    return "%s %s" % (changelog("Source"), changelog("Version"))


def plain(body):
    """A licence paragraph's text without its continuation marks."""
    lines = []
    for line in body.split("\n"):
        line = line[1:] if line[:1] in (" ", "\t") else line
        lines.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(lines).strip("\n")


def full_licence():
    """The LICENSE file, as the body of a licence paragraph."""
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
        return "\n".join(" " + line for line in f.read().strip("\n").split("\n"))


class Notices:
    """Every component's stanzas, and the licence texts under names unique across them."""

    def __init__(self, names, agent_licence_text, sources=None, vendor_roots=None):
        # Component name -> the unpacked Debian source tree it is compiled from, whose own
        # debian/copyright and changelog state it rather than an installed package's.
        self.sources = sources or {}
        self.vendor_roots = vendor_roots
        self.components = []  # (name, package, source, what, link, stanzas)
        # Licence name as written here -> its text; the agent's own first, so that a component
        # with another text under the same name gets a name of its own.
        self.texts = {AGENT_LICENCE: agent_licence_text}
        # A name made unique here -> the name the package gave it, which SPDX may know.
        self.original = {}
        self.needed = [AGENT_LICENCE]
        for name in names:
            self._add(name)
        missing = [n for n in self.needed if n not in self.texts]
        if missing:
            sys.exit("copyright.py: no licence text for %s" % ", ".join(missing))

    def _add(self, name):
        if name == "ca-certificates" and self.vendor_roots is not None:
            # No Debian package states these; whoever chose them knows their terms.
            self.components.append((VENDOR_ROOTS, None, None,
                                    vendor_roots_what(self.vendor_roots), EMBEDDED, []))
            return
        package, what, link, compiled_in, _, _ = COMPONENTS[name]
        if name in NOTICES:
            notice = NOTICES[name]
            self.components.append((name, package, source_version(package), what, link,
                                    [(["*"], notice.copyright, notice.licence)]))
            return
        tree = self.sources.get(name)
        path = (os.path.join(tree, "debian", "copyright") if tree
                else "/usr/share/doc/%s/copyright" % package)
        with open(path, encoding="utf-8") as f:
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
            known = next((n for n in self.texts if n.lower() == first.lower()), None)
            if known is None:
                self.texts[first] = body
                renamed[first.lower()] = first
            elif " ".join(self.texts[known].split()) == " ".join(body.split()):
                renamed[first.lower()] = known
            else:
                unique = "%s-%s" % (first, name)
                self.texts[unique] = body
                self.original[unique] = first
                renamed[first.lower()] = unique
        stanzas = []  # (patterns, copyright, licence expression)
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
            stanzas.append((patterns, field(paragraph, "Copyright") or "", expression))
            # A dynamic library's notices are its own package's.
            if link == DYNAMIC:
                continue
            for licence_name in licence_names(expression):
                if licence_name not in self.needed:
                    self.needed.append(licence_name)
        source = tree_version(tree) if tree else source_version(package)
        self.components.append((name, package, source, what, link, stanzas))


def copyright_file(notices):
    comment = ["The executable has these components compiled into it; their copyright",
               "notices and licences follow as the Debian packages it was built from",
               "state them:"]
    stanzas = []
    for name, _, source, what, link, component_stanzas in notices.components:
        # A dynamic library's notices are its own package's; GCC's runtime asks for none.
        if link == DYNAMIC or name in NOTICES:
            continue
        line = "%s/: %s (Debian source package %s)" % (name, what, source) if source else \
            "%s: %s" % (name, what)
        comment.extend(textwrap.wrap(line, 72, initial_indent=" - ", subsequent_indent="   ",
                                     break_on_hyphens=False))
        for patterns, copyright, expression in component_stanzas:
            stanzas.append("\n".join([
                "Files: " + " ".join("%s/%s" % (name, p) for p in patterns),
                "Copyright: " + continuation(copyright),
                "License: " + expression]))
    out = ["Format: " + FORMAT + "\nUpstream-Name: halvix-agent\n"
           "Upstream-Contact: " + CONTACT + "\n"
           "Comment: " + continuation("\n".join(comment))]
    out.append("Files: *\nCopyright: %s\nLicense: %s" % (AGENT_COPYRIGHT, AGENT_LICENCE))
    out.extend(stanzas)
    for licence_name in notices.needed:
        out.append(continuation("License: " + licence_name + "\n" + notices.texts[licence_name]))
    return "\n\n".join(out) + "\n"


def spdx_id(text):
    """Text made fit for an SPDX identifier: letters, digits, "." and "-"."""
    return re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


def spdx_expression(expression, refs, original):
    """A Debian licence expression in SPDX terms; names SPDX does not know go into refs."""
    out = []
    for part in re.split(r"(\s+(?:or|and)\s+)", expression.strip()):
        if not part.strip():
            continue
        if part.strip().lower() in ("or", "and"):
            out.append(" %s " % part.strip().upper())
            continue
        name = part.strip().strip(",")
        # Another holder's copy of a licence that SPDX knows is still that licence.
        given = original.get(name, name)
        known = SPDX_NAMES.get(given.lower())
        if known is None and given.lower() in SPDX_SAME:
            known = given
        if known is None:
            known = "LicenseRef-" + spdx_id(name)
            refs.setdefault(known, name)
        out.append(known)
    return "".join(out)


def join_expressions(expressions):
    unique = []
    for expression in expressions:
        if expression not in unique:
            unique.append(expression)
    if len(unique) == 1:
        return unique[0]
    return " AND ".join("(%s)" % e if " OR " in e else e for e in unique)


def source_date_epoch():
    """SOURCE_DATE_EPOCH, or as the package scripts default it: the last commit's time."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    last = subprocess.run(["git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"],
                          capture_output=True, text=True)
    return int(last.stdout.strip()) if last.returncode == 0 and last.stdout.strip() else 0


def checksums(path):
    with open(path, "rb") as f:
        data = f.read()
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def bill_of_materials(notices, package_name, version, files):
    """The package's SPDX 2.3 document, as a JSON-ready dictionary."""
    refs = {}  # LicenseRef-... -> the Debian name whose text it has
    agent = "SPDXRef-Package-halvix-agent"
    packages = [{
        "name": "halvix-agent",
        "SPDXID": agent,
        "versionInfo": version,
        "supplier": "Organization: Halvix",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": AGENT_LICENCE,
        "licenseDeclared": AGENT_LICENCE,
        "copyrightText": AGENT_COPYRIGHT,
        "primaryPackagePurpose": "APPLICATION",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": agent}]
    for name, _, source, what, link, stanzas in notices.components:
        if source is None:
            element = "SPDXRef-Package-" + spdx_id(name)
            packages.append({
                "name": "root certificates",
                "SPDXID": element,
                "supplier": "NOASSERTION",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": "NOASSERTION",
                "copyrightText": "NOASSERTION",
                "comment": what,
                "primaryPackagePurpose": "FILE",
            })
            relationships.append({"spdxElementId": agent, "relationshipType": link,
                                  "relatedSpdxElement": element})
            continue
        source_package, source_version_text = source.split(" ", 1)
        if name in NOTICES:
            licence = NOTICES[name].licence
        else:
            licence = join_expressions([spdx_expression(e, refs, notices.original)
                                        for _, _, e in stanzas])
        copyrights = []
        for _, copyright, _ in stanzas:
            for line in copyright.split("\n"):
                line = line.strip()
                if line and line != "." and line not in copyrights:
                    copyrights.append(line)
        element = "SPDXRef-Package-" + spdx_id(name)
        packages.append({
            "name": COMPONENTS[name][4],
            "SPDXID": element,
            "versionInfo": source_version_text,
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": licence,
            "licenseDeclared": licence,
            "copyrightText": "\n".join(copyrights) or "NOASSERTION",
            "comment": "%s; built from Debian source package %s %s" % (
                what, source_package, source_version_text),
            "externalRefs": [{
                "referenceCategory": "PACKAGE-MANAGER",
                "referenceType": "purl",
                "referenceLocator": "pkg:deb/debian/%s@%s?arch=source" % (
                    source_package, urllib.parse.quote(source_version_text, safe=""))}],
            "primaryPackagePurpose": COMPONENTS[name][5],
        })
        relationships.append({"spdxElementId": agent, "relationshipType": link,
                              "relatedSpdxElement": element})
    document_files = []
    for path, local in files:
        element = "SPDXRef-File-" + spdx_id(path)
        document_files.append({
            "fileName": "./" + path.lstrip("/"),
            "SPDXID": element,
            "checksums": checksums(local),
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
        })
        relationships.append({"spdxElementId": agent, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": element})
    extracted = [{"licenseId": ref, "name": debian_name,
                  "extractedText": plain(notices.texts[debian_name])}
                 for ref, debian_name in sorted(refs.items())]
    created = datetime.datetime.fromtimestamp(source_date_epoch(), datetime.timezone.utc)
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": package_name,
        "documentNamespace": "",
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Organization: Halvix", "Tool: halvix-agent-copyright.py-" + version],
        },
        "packages": packages,
        "files": document_files,
        "relationships": relationships,
        "hasExtractedLicensingInfos": extracted,
    }
    # Unique for each distinct document, and the same for the same one.
    digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
    document["documentNamespace"] = "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL, digest)
    return document


def main(argv):
    parser = argparse.ArgumentParser(prog="copyright.py")
    parser.add_argument("--full-licence", action="store_true",
                        help="give the agent's own licence in full")
    parser.add_argument("--spdx", nargs=2, metavar=("NAME", "VERSION"),
                        help="print the SPDX bill of materials of package NAME at VERSION")
    parser.add_argument("--file", action="append", default=[], metavar="PATH=FILE",
                        help="a file of the package, for the bill of materials")
    parser.add_argument("--roots-of", metavar="EXECUTABLE",
                        help="name the roots compiled into EXECUTABLE if they are not the "
                        "Mozilla set")
    parser.add_argument("--source", action="append", default=[], metavar="COMPONENT=TREE",
                        help="the unpacked Debian source tree COMPONENT is compiled from")
    parser.add_argument("components", nargs="+", metavar="COMPONENT",
                        help="of: %s" % ", ".join(COMPONENTS))
    args = parser.parse_args(argv)
    unknown = [name for name in args.components if name not in COMPONENTS]
    if unknown:
        parser.error("unknown component %s (of: %s)" % (", ".join(unknown),
                                                        ", ".join(COMPONENTS)))
    text = full_licence() if args.full_licence else "\n".join(
        " " + line for line in AGENT_LICENCE_SHORT.split("\n"))
    vendor_roots = None
    if args.roots_of:
        roots = embedded_roots(args.roots_of)
        if roots != mozilla_roots():
            vendor_roots = roots
    sources = {}
    for item in args.source:
        name, sep, tree = item.partition("=")
        if not sep or name not in COMPONENTS:
            parser.error("--source takes COMPONENT=TREE, not %s" % item)
        if not os.path.isfile(os.path.join(tree, "debian", "copyright")):
            parser.error("--source %s: no debian/copyright in %s" % (name, tree))
        sources[name] = tree
    notices = Notices(args.components, text, sources, vendor_roots)
    if not args.spdx:
        sys.stdout.write(copyright_file(notices))
        return
    files = []
    for item in args.file:
        path, sep, local = item.partition("=")
        if not sep:
            parser.error("--file takes PATH=FILE, not %s" % item)
        files.append((path, local))
    document = bill_of_materials(notices, args.spdx[0], args.spdx[1], files)
    sys.stdout.write(json.dumps(document, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
