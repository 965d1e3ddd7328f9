#!/usr/bin/env python3
"""Extracts the TCP log message texts from the design document into
tcp_log_expected.txt, the expectations read by test_tcp_notif_log.cpp.

Usage: tcp_log_expected_extract.py DOCUMENT.md > tcp_log_expected.txt

Each output line is "key<TAB>text", the text kept in its written escapes
(\\n, \\t, \\", \\\\); the keys are the writer names, in document order. The
section and writer-text readers and the writer of the lines are those of
ip_log_expected_extract.py.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ip_log_expected_extract import print_texts, section, writer_texts  # noqa: E402


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    out = writer_texts(section(document, "TCP log messages"), "tcp", "ds")
    if len(out) != 19:
        sys.exit("expected nineteen TCP texts, found %d" % len(out))
    print_texts(out)


if __name__ == "__main__":
    main()
