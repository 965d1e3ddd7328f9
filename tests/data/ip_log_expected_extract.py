#!/usr/bin/env python3
"""Extracts the IP log message texts and the QoS log message texts from the
design document into ip_log_expected.txt, the expectations read by
test_ip_notif_log.cpp.

Usage: ip_log_expected_extract.py DOCUMENT.md > ip_log_expected.txt

Each output line is "key<TAB>text", the text kept in its written escapes
(\\n, \\t, \\"). Keys are the writer names; the writer with two texts gets
":column" (column index 0, 1 or 2) and ":count" (column index -1); the four
lines of the fatal stop are "ipnl_sim_terminate:1" to ":4". The QoS texts
follow the IP texts, keyed by their writers (wfqnl_, carnl_, rednl_, qosnl_,
rsvpnl_).
"""
import re
import sys


def section(lines, title):
    start = None
    for i, line in enumerate(lines):
        if start is None and re.match(r"^# .*: " + title + r"\s*$", line):
            start = i
        elif start is not None and line.startswith("# "):
            return lines[start:i]
    if start is None:
        sys.exit(title + " section not found")
    return lines[start:]


def writer_texts(lines, names, conversions):
    """The texts of the writers whose names match `names`, in document
    order; a writer with two texts carries a note telling them apart."""
    out = []
    text_re = re.compile(r'^- `((?:' + names + r')_[a-z0-9_]+)`(.*?): "(.*)"$')
    for line in lines:
        m = text_re.match(line)
        if not m:
            continue
        name, note, text = m.groups()
        if note:
            if "index -1" in note:
                name += ":count"
            elif "index 0, 1 or 2" in note:
                name += ":column"
            else:
                sys.exit("unexpected variant note: " + note)
        if re.search(r"%(?![" + conversions + r"])", text):
            sys.exit("unexpected conversion in " + name)
        out.append((name, text))
    return out


def print_texts(out):
    """Prints the (key, text) pairs as expectation lines; a key given twice
    is an error."""
    names = [n for n, _ in out]
    if len(names) != len(set(names)):
        sys.exit("duplicate keys")
    for name, text in out:
        print(name + "\t" + text)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    lines = section(document, "IP log messages")
    out = writer_texts(lines, "ipnl", "ds")
    for line in lines:
        m = re.search(r'`ipnl_sim_terminate\(\)`: ends the simulation with `prim_sim_end\((.*)\)`', line)
        if m:
            args = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))
            if len(args) != 4:
                sys.exit("expected four terminate lines")
            for i, a in enumerate(args, 1):
                out.append(("ipnl_sim_terminate:%d" % i, a))
    qos = writer_texts(section(document, "QoS log messages"), "wfqnl|carnl|rednl|qosnl|rsvpnl", "dsf")
    if len(qos) != 9:
        sys.exit("expected nine QoS texts, found %d" % len(qos))
    out += qos
    print_texts(out)


if __name__ == "__main__":
    main()
