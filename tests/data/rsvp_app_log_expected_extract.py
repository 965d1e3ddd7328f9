#!/usr/bin/env python3
"""Extracts what the RSVP application log entries must contain from the
design document given as the argument into rsvp_app_log_expected.txt, the
expectations read by test_rsvp_app_support.cpp.

Usage: rsvp_app_log_expected_extract.py DOCUMENT.md > rsvp_app_log_expected.txt

The document describes each writer in one list item of its paragraph on
log entries: the pieces of the entry it quotes, in the entry's order, with
plain words between them (those only summarise). A piece the words call
"in double quotes" stands in the entry with its double quotes; "the same
name in double quotes" repeats the name quoted last so.

Each output line is "key<TAB>kind<TAB>text", the text kept in its written
escapes (\\n). The key is the writer's name; kind is "text" (the piece as
written) or "quoted" (the piece between double quotes). A key's lines
follow the document's order, in which the entry must contain them.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ip_log_expected_extract import section  # noqa: E402

WRITER_RE = re.compile(r"^- `(rsvp_app_[a-z_]+_log)\([^)]*\)`(.*)$")


def writer_items(name, rest):
    """The (kind, text) items of one writer's list item."""
    parts = rest.split('"')
    if len(parts) % 2 == 0:
        sys.exit(name + ": unbalanced double quotes")
    items = []
    last_quoted = None
    for i in range(1, len(parts), 2):
        piece, after = parts[i], parts[i + 1]
        if after.startswith(" in double quotes"):
            items.append(("quoted", piece))
            last_quoted = piece
        else:
            items.append(("text", piece))
        if "the same name in double quotes" in after:
            if last_quoted is None:
                sys.exit(name + ": no name to repeat")
            items.append(("quoted", last_quoted))
    for kind, text in items:
        if re.search(r"%(?!s)", text):
            sys.exit("unexpected conversion in " + name)
    return items


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    lines = section(document, "RSVP application parameters")
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith("Log entries."))
    except StopIteration:
        sys.exit("paragraph on log entries not found")
    out, writers = [], []
    for line in lines[start + 1:]:
        if line.startswith("**"):
            break
        m = WRITER_RE.match(line)
        if m:
            writers.append(m.group(1))
            out += [(m.group(1), kind, text) for kind, text in writer_items(m.group(1), m.group(2))]
    if len(writers) != 3 or len(set(writers)) != 3:
        sys.exit("expected three writers, found %d" % len(writers))
    for key, kind, text in out:
        print(key + "\t" + kind + "\t" + text)


if __name__ == "__main__":
    main()
