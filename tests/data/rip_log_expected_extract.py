#!/usr/bin/env python3
"""Extracts the UDP and RIP log message texts from the design document into
rip_log_expected.txt, the expectations read by test_rip_notif_log.cpp.

Usage: rip_log_expected_extract.py DOCUMENT.md > rip_log_expected.txt

Each output line is "key<TAB>text", the text kept in its written escapes
(\\n, \\t, \\"); the keys are the writer names, in document order, and a
writer with two texts gets ":first" and ":second". The section reader and
the writer of the lines are those of ip_log_expected_extract.py.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ip_log_expected_extract import print_texts, section  # noqa: E402


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    text_re = re.compile(r'^- `((?:rip|udp)_[a-z0-9_]+)`(?:, (first|second) text)?: "(.*)"$')
    out = []
    for line in section(document, "UDP and RIP log messages"):
        m = text_re.match(line)
        if not m:
            continue
        name, variant, text = m.groups()
        if variant:
            name += ":" + variant
        if re.search(r"%(?![ds]|\.1f)", text):
            sys.exit("unexpected conversion in " + name)
        out.append((name, text))
    if len(out) != 19:
        sys.exit("expected nineteen UDP and RIP texts, found %d" % len(out))
    print_texts(out)


if __name__ == "__main__":
    main()
