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


def qos_texts(lines):
    """The nine QoS texts, in the order the document gives them."""
    out = []
    text_re = re.compile(r'^- `((?:wfqnl|carnl|rednl|qosnl|rsvpnl)_[a-z0-9_]+)`: "(.*)"$')
    for line in lines:
        m = text_re.match(line)
        if not m:
            continue
        name, text = m.groups()
        if re.search(r"%(?![dsf])", text):
            sys.exit("unexpected conversion in " + name)
        out.append((name, text))
    if len(out) != 9:
        sys.exit("expected nine QoS texts, found %d" % len(out))
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    lines = section(document, "IP log messages")
    out = []
    text_re = re.compile(r'^- `(ipnl_[a-z0-9_]+)`(.*?): "(.*)"$')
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
        if re.search(r"%(?![ds])", text):
            sys.exit("unexpected conversion in " + name)
        out.append((name, text))
    for line in lines:
        m = re.search(r'`ipnl_sim_terminate\(\)`: ends the simulation with `prim_sim_end\((.*)\)`', line)
        if m:
            args = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))
            if len(args) != 4:
                sys.exit("expected four terminate lines")
            for i, a in enumerate(args, 1):
                out.append(("ipnl_sim_terminate:%d" % i, a))
    out += qos_texts(section(document, "QoS log messages"))
    names = [n for n, _ in out]
    if len(names) != len(set(names)):
        sys.exit("duplicate keys")
    for name, text in out:
        print(name + "\t" + text)


if __name__ == "__main__":
    main()
