"""Reading the Unicode character database files that the table generators use.

The data folder holds each UCD file as JSON: one object whose single key names the file, mapping to
a list of entries. An entry has a "range" of one or two hexadecimal code points and the property
fields of that file.
"""

import json
import os

DEFAULT_DATA_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data", "ucd-17.0.0")


def data_dir():
    return os.environ.get("VELM_UCD_DIR", DEFAULT_DATA_DIR)


def entries(relative_path):
    """The entry list of one data file, e.g. entries("auxiliary/GraphemeBreakProperty.json")."""
    with open(os.path.join(data_dir(), relative_path), encoding="utf-8") as f:
        document = json.load(f)
    (values,) = document.values()
    return values


def code_range(entry):
    """(lo, hi) of an entry, both inclusive."""
    r = entry["range"]
    lo = int(r[0], 16)
    hi = int(r[-1], 16)
    return lo, hi


def ranges(relative_path, field, value=None, **match):
    """Yields (lo, hi, field value) for the entries that carry `field` (equal to `value` when one is
    given) and whose other fields equal `match`."""
    for e in entries(relative_path):
        if "range" not in e or field not in e:
            continue
        if value is not None and e[field] != value:
            continue
        if any(e.get(k) != v for k, v in match.items()):
            continue
        lo, hi = code_range(e)
        yield lo, hi, e[field]


def code_points(relative_path, field, value=None, **match):
    """The set of code points of `ranges(...)`."""
    out = set()
    for lo, hi, _ in ranges(relative_path, field, value, **match):
        out.update(range(lo, hi + 1))
    return out


def merged_ranges(points):
    """Sorted disjoint inclusive (lo, hi) ranges covering a set of code points."""
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return [tuple(r) for r in out]


def write_or_check(path, text, check):
    """Writes `text` to `path`, or with `check` only compares them. Answers the exit status (1 when
    checking finds the file out of date) and whether the file was written."""
    if check:
        try:
            with open(path, encoding="utf-8") as f:
                same = f.read() == text
        except FileNotFoundError:
            same = False
        print("%s is %s" % (path, "up to date" if same else "out of date"))
        return (0 if same else 1), False
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return 0, True
