#!/usr/bin/env python3
"""Checks that the committed Unicode tables are what the generators make of the data folder, and that
the conformance cases kept in tests/fixtures/unicode are the data folder's own.

Exit status 0 when everything is up to date, 1 when something is out of date (the message names the
generator to run again), 2 when the data cannot be read, and 77 (a skip) when there is no data folder
because the repository was checked out without the shared folder beside it. When that shared folder
exists, its data folder must be there too.

Usage: check_tables.py
VELM_UCD_DIR overrides the data folder (see ucd.py).
"""

import filecmp
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ucd  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
GENERATORS = ["generate_width_tables.py", "generate_grapheme_tables.py", "generate_word_class_tables.py",
              "generate_kitty_placeholder_tables.py", "generate_bidi_tables.py"]
FIXTURES = [("auxiliary/GraphemeBreakTest.txt", "tests/fixtures/unicode/GraphemeBreakTest.txt")]
SKIP = 77


def main():
    data = os.path.normpath(ucd.data_dir())
    if not os.path.isdir(data):
        shared = os.path.normpath(os.path.join(REPO, "..", "shared"))
        if "VELM_UCD_DIR" not in os.environ and not os.path.isdir(shared):
            print("skipped: no Unicode data folder at %s (nor %s)" % (data, shared))
            return SKIP
        print("error: no Unicode data folder at %s" % data, file=sys.stderr)
        return 2

    status = 0
    for generator in GENERATORS:
        result = subprocess.run([sys.executable, os.path.join(HERE, generator), "--check"],
                                capture_output=True, text=True)
        # The generators print what they read; only the verdict and any failure matter here.
        for line in result.stdout.splitlines():
            if "up to date" in line or "out of date" in line:
                print(line)
        if result.returncode != 0:
            sys.stderr.write(result.stderr)
            print("FAILED: %s --check exited with %d" % (generator, result.returncode))
            status = max(status, result.returncode)
    for source, copy in FIXTURES:
        source_path = os.path.join(data, source)
        copy_path = os.path.join(REPO, copy)
        if os.path.exists(copy_path) and filecmp.cmp(source_path, copy_path, shallow=False):
            print("%s is up to date" % copy)
        else:
            print("FAILED: %s differs from %s: copy the data folder's file over it" % (copy, source_path))
            status = max(status, 1)
    return status


if __name__ == "__main__":
    sys.exit(ucd.run(main))
