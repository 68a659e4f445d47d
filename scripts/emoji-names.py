#!/usr/bin/env python3
"""Writes data/emoji-names.tsv: the English and Japanese short names of every emoji.

The names come from CLDR's text-to-speech annotations (annotations and annotationsDerived,
Debian package unicode-cldr-core), the list of emoji from emoji-test.txt (unicode-data). Only
this script needs those packages (about 270 MB); the program and its build use the small file
it writes. Run it again when a newer CLDR is installed:

    sudo apt install unicode-cldr-core unicode-data
    python3 scripts/emoji-names.py

Comment lines start with "# ". Each other line is: the emoji without its variation selectors (U+FE0F), a TAB, "t" when the emoji
is a single character shown as text unless U+FE0F follows it (else "-"), a TAB, the English
name, a TAB, the Japanese name. A name is empty where CLDR has none yet. Sequences with a
skin tone are left out: the program reads them by the name of the emoji without the tone.
"""

import argparse
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

FE0F = "\ufe0f"
SKIN_TONES = {chr(c) for c in range(0x1F3FB, 0x1F400)}

HEADER = """\
# The short names of the emoji in English and Japanese, written by scripts/emoji-names.py
# from the Unicode Common Locale Data Repository (CLDR {cldr}) and the Unicode emoji data
# ({emoji}). Their copyright and permission notice:
#
# Copyright © 1991-2022 Unicode, Inc. All rights reserved.
# Distributed under the Terms of Use in https://www.unicode.org/copyright.html.
#
# Permission is hereby granted, free of charge, to any person obtaining
# a copy of the Unicode data files and any associated documentation
# (the "Data Files") or Unicode software and any associated documentation
# (the "Software") to deal in the Data Files or Software
# without restriction, including without limitation the rights to use,
# copy, modify, merge, publish, distribute, and/or sell copies of
# the Data Files or Software, and to permit persons to whom the Data Files
# or Software are furnished to do so, provided that either
# (a) this copyright and permission notice appear with all copies
# of the Data Files or Software, or
# (b) this copyright and permission notice appear in associated
# Documentation.
#
# THE DATA FILES AND SOFTWARE ARE PROVIDED "AS IS", WITHOUT WARRANTY OF
# ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE
# WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
# NONINFRINGEMENT OF THIRD PARTY RIGHTS.
# IN NO EVENT SHALL THE COPYRIGHT HOLDER OR HOLDERS INCLUDED IN THIS
# NOTICE BE LIABLE FOR ANY CLAIM, OR ANY SPECIAL INDIRECT OR CONSEQUENTIAL
# DAMAGES, OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE,
# DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR OTHER
# TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE OR
# PERFORMANCE OF THE DATA FILES OR SOFTWARE.
#
# Except as contained in this notice, the name of a copyright holder
# shall not be used in advertising or otherwise to promote the sale,
# use or other dealings in these Data Files or Software without prior
# written authorization of the copyright holder.
#
# emoji<TAB>t (text unless U+FE0F follows) or -<TAB>English<TAB>Japanese
"""

def tts_names(paths):
    names = {}
    for path in paths:
        root = ElementTree.parse(path).getroot()
        for node in root.iter("annotation"):
            if node.get("type") == "tts" and node.text:
                names.setdefault(node.get("cp").replace(FE0F, ""), node.text.strip())
    return names


def emoji_list(path):
    """The fully-qualified emoji in file order, and the version line of the file."""
    emoji, version = [], ""
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("# Version:"):
            version = line.split(":", 1)[1].strip()
        if line.startswith("#") or ";" not in line:
            continue
        points, rest = line.split(";", 1)
        if rest.split("#", 1)[0].strip() != "fully-qualified":
            continue
        emoji.append("".join(chr(int(p, 16)) for p in points.split()))
    return emoji, version


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cldr", default="/usr/share/unicode/cldr/common")
    parser.add_argument("--emoji", default="/usr/share/unicode/emoji/emoji-test.txt")
    parser.add_argument("--out", default=str(pathlib.Path(__file__).parent.parent /
                                             "data" / "emoji-names.tsv"))
    args = parser.parse_args()
    cldr = pathlib.Path(args.cldr)
    for lang in ("en", "ja"):
        if not (cldr / "annotations" / f"{lang}.xml").is_file():
            sys.exit(f"no CLDR annotations in {cldr}: apt install unicode-cldr-core")
    names = {lang: tts_names([cldr / "annotations" / f"{lang}.xml",
                              cldr / "annotationsDerived" / f"{lang}.xml"])
             for lang in ("en", "ja")}
    found = re.search(r'cldrVersion CDATA #FIXED "([^"]+)"',
                      (cldr / "dtd" / "ldml.dtd").read_text(encoding="utf-8"))
    cldr_version = found.group(1) if found else "?"
    emoji, emoji_version = emoji_list(pathlib.Path(args.emoji))

    seen = set()
    lines = []
    for sequence in emoji:
        key = sequence.replace(FE0F, "")
        if key in seen or SKIN_TONES.intersection(key):
            continue
        seen.add(key)
        text_default = len(key) == 1 and sequence != key
        fields = [key, "t" if text_default else "-", names["en"].get(key, ""),
                  names["ja"].get(key, "")]
        if any("\t" in f or "\n" in f for f in fields):
            sys.exit(f"a name holds a TAB or line break: {fields}")
        lines.append("\t".join(fields))
    out = pathlib.Path(args.out)
    out.write_text(HEADER.format(cldr=cldr_version, emoji=emoji_version) +
                   "\n".join(lines) + "\n", encoding="utf-8")
    named = sum(1 for line in lines if line.split("\t")[2])
    print(f"{out}: {len(lines)} emoji, {named} named, {out.stat().st_size} bytes")


if __name__ == "__main__":
    main()
