#!/usr/bin/env python3
"""Extracts the IP log message texts from the design document into
ip_log_expected.txt, the expectations read by test_ip_notif_log.cpp.

Usage: ip_log_expected_extract.py DOCUMENT.md > ip_log_expected.txt

Each output line is "key<TAB>text", the text kept in its written escapes
(\\n, \\t, \\"). Keys are the writer names; the writer with two texts gets
":column" (column index 0, 1 or 2) and ":count" (column index -1); the four
lines of the fatal stop are "ipnl_sim_terminate:1" to ":4".
"""
import re
import sys


def section(lines):
    start = None
    for i, line in enumerate(lines):
        if start is None and re.match(r"^# .*: IP log messages\s*$", line):
            start = i
        elif start is not None and line.startswith("# "):
            return lines[start:i]
    if start is None:
        sys.exit("IP log messages section not found")
    return lines[start:]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = section(f.read().split("\n"))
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
    names = [n for n, _ in out]
    if len(names) != len(set(names)):
        sys.exit("duplicate keys")
    for name, text in out:
        print(name + "\t" + text)


if __name__ == "__main__":
    main()
