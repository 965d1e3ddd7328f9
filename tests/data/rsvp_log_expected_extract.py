#!/usr/bin/env python3
"""Extracts the RSVP log texts from the design document into
rsvp_log_expected.txt, the expectations read by test_rsvp_log_support.cpp.

Usage: rsvp_log_expected_extract.py DOCUMENT.md > rsvp_log_expected.txt

Each output line is "key<TAB>text", the text kept in its written escapes
(\\n, \\t, \\"). For each of the eleven writers, in document order, the key
is the writer's name with its text, and "name:handle" with the name of the
handle it writes on. For each of the six handles, "handle:NAME" gives
"class|category|limit" as the handle table lists them.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ip_log_expected_extract import print_texts, section  # noqa: E402

WRITER_RE = re.compile(r'^\d+\. `(rsvp_log_[a-z_]+)\([^)]*\)`, `([a-z_]+)`\..*? Text: "(.*)"$')
HANDLE_RE = re.compile(r'^\| `(rsvp_[a-z_]+_loghndl)` \| "([A-Za-z_]+)" \| ([a-z]+) \| (\d+) \|$')


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    lines = section(document, "RSVP notification log and debugger prints")
    out = []
    handles = []
    for line in lines:
        m = HANDLE_RE.match(line)
        if m:
            handles.append(("handle:" + m.group(1), "|".join(m.group(2, 3, 4))))
            continue
        m = WRITER_RE.match(line)
        if m:
            name, handle, text = m.groups()
            if re.search(r"%(?![dsf])", text):
                sys.exit("unexpected conversion in " + name)
            out.append((name, text))
            out.append((name + ":handle", handle))
    if len(handles) != 6:
        sys.exit("expected six handles, found %d" % len(handles))
    if len(out) != 22:
        sys.exit("expected eleven writers, found %d" % (len(out) // 2))
    print_texts(out + handles)


if __name__ == "__main__":
    main()
