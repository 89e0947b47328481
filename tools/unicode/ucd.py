"""Reading the Unicode character database files that the table generators use.

The data folder holds the UCD in its own text format: one entry a line, `code points ; field ; ...`,
where the code points are one hexadecimal code point, a range `lo..hi`, or (in the sequence files) a
space-separated sequence; `#` starts a comment. A comment line `# @missing: lo..hi; field ; ...` states
the value of the code points the file does not list; several such lines apply in order, later ones
over earlier ones, and every listed entry over all of them.
"""

import os
import sys
import re
from collections import namedtuple

DEFAULT_DATA_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data", "ucd-17.0.0")
VERSION = "17.0.0"
CODE_POINTS = 0x110000

# first and last are inclusive; sequence is the tuple of code points of a sequence entry (first and
# last are then its first code point), else None; fields are the values after the code points.
Record = namedtuple("Record", "first last sequence fields")

_MISSING = re.compile(r"#\s*@missing:\s*(.*)$")


class DataError(Exception):
    pass


def data_dir():
    return os.environ.get("VELM_UCD_DIR", DEFAULT_DATA_DIR)


def _path(relative_path):
    return os.path.join(data_dir(), relative_path)


def _parse_code_points(text, where):
    try:
        if ".." in text:
            lo, hi = (int(x, 16) for x in text.split(".."))
            sequence = None
        else:
            points = [int(x, 16) for x in text.split()]
            if not points:
                raise ValueError
            lo = hi = points[0]
            sequence = tuple(points) if len(points) > 1 else None
    except ValueError:
        raise DataError("%s: unreadable code points %r" % (where, text)) from None
    if not 0 <= lo <= hi < CODE_POINTS:
        raise DataError("%s: code points %r outside the code space" % (where, text))
    return lo, hi, sequence


def _record(body, where):
    parts = [p.strip() for p in body.split(";")]
    # A trailing ";" (as in the variation sequence file) leaves an empty last field.
    while len(parts) > 1 and parts[-1] == "":
        parts.pop()
    if len(parts) < 2:
        raise DataError("%s: expected 'code points ; value'" % where)
    lo, hi, sequence = _parse_code_points(parts[0], where)
    return Record(lo, hi, sequence, tuple(parts[1:]))


_cache = {}


def _read(relative_path):
    """(records, missing records) of one file, read once. The first line must name this version."""
    if relative_path in _cache:
        return _cache[relative_path]
    path = _path(relative_path)
    records, missing = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    name = os.path.basename(relative_path)
    if not lines or not lines[0].startswith("#"):
        raise DataError("%s: no header line" % path)
    # Most files name their version in the first line ("# EastAsianWidth-17.0.0.txt"); the emoji
    # files carry it on a "# Version:" line instead.
    header = lines[:12]
    emoji_version = "# Version: " + VERSION.rsplit(".0", 1)[0]
    if not any(VERSION in line or line.strip() == emoji_version for line in header):
        raise DataError("%s is not the %s data (header: %r)" % (path, VERSION, lines[0]))
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (name, number)
        m = _MISSING.match(line)
        if m:
            missing.append(_record(m.group(1), where))
            continue
        body = line.split("#", 1)[0].strip()
        if body:
            records.append(_record(body, where))
    _cache[relative_path] = (records, missing)
    return records, missing


def records(relative_path):
    """Every entry of a file, in file order."""
    return _read(relative_path)[0]


def missing(relative_path):
    """The `@missing` defaults a file states, in file order."""
    return _read(relative_path)[1]


def _matches(record, prefix):
    return record.fields[:len(prefix)] == tuple(prefix) and len(record.fields) > len(prefix)


def ranges(relative_path, *prefix):
    """Yields (lo, hi, value) for the range entries whose leading fields equal `prefix`; value is the
    field after them. For a one-property file, ranges(path) yields every entry with its value; for a
    file of binary properties, ranges(path, "Alphabetic") is not what you want (there is no value
    after the name) - use code_points."""
    for r in records(relative_path):
        if r.sequence is None and _matches(r, prefix):
            yield r.first, r.last, r.fields[len(prefix)]


def code_points(relative_path, *fields):
    """The code points of the range entries whose fields are exactly `fields`, e.g.
    code_points("PropList.txt", "Prepended_Concatenation_Mark") or
    code_points("DerivedCoreProperties.txt", "InCB", "Linker")."""
    out = set()
    for r in records(relative_path):
        if r.sequence is None and r.fields == tuple(fields):
            out.update(range(r.first, r.last + 1))
    return out


def sequences(relative_path, *fields):
    """The code point tuples of the sequence entries whose fields are exactly `fields`."""
    return [r.sequence for r in records(relative_path) if r.sequence is not None and r.fields == tuple(fields)]


def merged_ranges(points):
    """Sorted disjoint inclusive (lo, hi) ranges covering a set of code points."""
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return [tuple(r) for r in out]


def write_or_check(path, text, check, generator):
    """Writes `text` to `path`, or with `check` only compares them. Answers the exit status (1 when
    checking finds the file out of date) and whether the file was written."""
    if check:
        try:
            with open(path, encoding="utf-8") as f:
                same = f.read() == text
        except FileNotFoundError:
            same = False
        if same:
            print("%s is up to date" % os.path.normpath(path))
        else:
            print("%s is out of date: run tools/unicode/%s to write it again"
                  % (os.path.normpath(path), generator))
        return (0 if same else 1), False
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return 0, True


def run(main):
    """Runs a generator's main, turning a data error into a clear message and exit status 2."""
    try:
        return main()
    except (DataError, OSError) as e:
        print("error: %s" % e, file=sys.stderr)
        print("(the data folder is %s; VELM_UCD_DIR names another)" % os.path.normpath(data_dir()),
              file=sys.stderr)
        return 2
