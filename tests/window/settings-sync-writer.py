#!/usr/bin/env python3
"""Writes the shared settings file as another system's build of the application would.

    settings-sync-writer.py FILE MODIFIED [KEY=JSON ...]

Keeps whatever FILE already holds, sets the given shared settings (each value is JSON text, so
appearance='"dark"' or terminal.text_size=15), records MODIFIED as given (fractions allowed), writes
its own section of "system_settings" and writer members of its own, and replaces the file in one
step (a temporary file beside it, then a rename), as a reader must never see half a file.
"""

import json
import os
import sys
import tempfile


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    path, modified = argv[1], argv[2]
    try:
        with open(path, encoding="utf-8") as f:
            root = json.load(f)
    except FileNotFoundError:
        root = {}
    root["app"] = "velm"
    root["format"] = 1
    root["modified"] = modified
    settings = root.get("settings") if isinstance(root.get("settings"), dict) else {}
    for pair in argv[3:]:
        key, _, value = pair.partition("=")
        settings[key] = json.loads(value)
    root["settings"] = settings
    sections = root.get("system_settings") if isinstance(root.get("system_settings"), dict) else {}
    sections["windows"] = {"font_smoothing": "cleartype", "use_conpty": True}
    root["system_settings"] = sections
    writer = root.get("writer") if isinstance(root.get("writer"), dict) else {}
    writer.update({"system": "windows", "version": "0.9.4", "sync_id": "5D2C9E4A-0B7F-4C1E-9A55-3E2F8D6B1C70",
                   "machine": "DESK-7", "channel": "beta"})
    root["writer"] = writer

    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".velm-", suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(root, f, indent=2, sort_keys=True)
        f.write("\n")
    os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
