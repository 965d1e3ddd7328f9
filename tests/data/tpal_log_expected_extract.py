#!/usr/bin/env python3
"""Extracts the TPAL log message texts from the design document into
tpal_log_expected.txt, the expectations read by test_tpal_notif_log.cpp.

Usage: tpal_log_expected_extract.py DOCUMENT.md > tpal_log_expected.txt

Each output line is "key<TAB>text", the text kept in its written escapes
(\\n, \\t, \\", \\\\); the keys are the texts' labels (A1, B1, B2, ...), in
document order. The section reader and the writer of the lines are those
of ip_log_expected_extract.py.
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
    text_re = re.compile(r'^- ([A-Z][0-9]): "(.*)"$')
    out = []
    for line in section(document, "TPAL log messages"):
        m = text_re.match(line)
        if not m:
            continue
        key, text = m.groups()
        if re.search(r"%(?![ds])", text):
            sys.exit("unexpected conversion in " + key)
        out.append((key, text))
    if len(out) != 31:
        sys.exit("expected thirty-one TPAL texts, found %d" % len(out))
    print_texts(out)


if __name__ == "__main__":
    main()
