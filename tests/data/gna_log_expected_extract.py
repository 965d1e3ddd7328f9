#!/usr/bin/env python3
"""Extracts what the application log entries must contain from the log
message text document given as the argument into gna_log_expected.txt, the
expectations read by test_gna_notif_log.cpp.

Usage: gna_log_expected_extract.py DOCUMENT.md > gna_log_expected.txt

The document describes each writer in one list item: its opening section
quoted in full, then the further sections by their headings, with the
lines of them that are quoted (the rest it only summarises). A writer with
two texts quotes two openings; what follows "both go on with" belongs to
both.

Each output line is "key<TAB>kind<TAB>text", the text kept in its written
escapes (\\n, \\t). The key is the writer's name, with "/1" or "/2" for the
first or second text of a writer with two; kind is "opening" (the opening
section, one per key), "line" (a quoted line) or "heading" (a section
heading with its colon). A key's lines follow the document's order, in
which the entry must contain them. Quoted texts before a writer's first
opening are the stand-ins for missing arguments, not lines of the entry.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ip_log_expected_extract import section  # noqa: E402

# A quoted text opens an entry when its first line is a heading.
OPENING_RE = re.compile(r"^([A-Z][A-Z ()/]*:)\\n")
# A heading named outside quotes: capitals with "(S)" or a plural "S".
HEADING_RE = re.compile(r"\b([A-Z]+\(S\)|[A-Z]{3,}S)(?![\w(])")
WRITER_RE = re.compile(r"^- `(gna_[a-z0-9_]+_log_write)\([^)]*\)`(.*)$")


def known_headings(lines):
    """The headings the document's paragraph on texts lists."""
    for line in lines:
        if line.startswith("Texts."):
            return set(h for h in re.findall(r'"([^"]*)"', line) if h.endswith(":"))
    sys.exit("paragraph on texts not found")


def writer_items(name, rest, headings):
    """The (key, kind, text) items of one writer's list item."""
    variants = []  # per text: its items
    shared = False
    for i, segment in enumerate(rest.split('"')):
        if i % 2 == 0:  # outside quotes
            if not variants:
                continue
            if "both go on with" in segment:
                shared = True
            for h in HEADING_RE.findall(segment):
                if h + ":" not in headings:
                    sys.exit("%s: unknown heading %s" % (name, h))
                items = [("heading", h + ":")]
                for v in variants if shared else variants[-1:]:
                    v.extend(items)
            continue
        if OPENING_RE.match(segment):
            if shared:
                sys.exit(name + ": an opening after the shared lines")
            variants.append([("opening", segment)])
        elif variants:
            for v in variants if shared else variants[-1:]:
                v.append(("line", segment))
    if not variants:
        sys.exit(name + ": no opening")
    out = []
    for n, items in enumerate(variants, 1):
        key = name if len(variants) == 1 else "%s/%d" % (name, n)
        for kind, text in items:
            if re.search(r"%(?!s|d|5\.2f)", text):
                sys.exit("unexpected conversion in " + key)
            out.append((key, kind, text))
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = f.read().split("\n")
    lines = section(document, "Application log messages")
    headings = known_headings(lines)
    # Openings' first lines are headings too ("SYMPTOMS(S):" is one).
    for line in lines:
        for segment in line.split('"')[1::2]:
            m = OPENING_RE.match(segment)
            if m:
                headings.add(m.group(1))
    out, writers = [], []
    for line in lines:
        m = WRITER_RE.match(line)
        if m:
            writers.append(m.group(1))
            out += writer_items(m.group(1), m.group(2), headings)
    if len(writers) != 21 or len(set(writers)) != 21:
        sys.exit("expected twenty-one writers, found %d" % len(writers))
    for key, kind, text in out:
        print(key + "\t" + kind + "\t" + text)


if __name__ == "__main__":
    main()
