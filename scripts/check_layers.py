#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, from the bottom up: platform, link, monitoring, then session and results (which
know nothing of each other), remotegui over session, app, the web view, and the two front ends
shell and cli.
The installation library and the simulator stand apart and use only the platform layer.
Usage: scripts/check_layers.py [SOURCE_ROOT]; lists every upward include and exits with 1.
"""

import pathlib
import re
import sys

# What each folder may include besides itself.
BENEATH = {
    "platform": set(),
    "link": {"platform"},
    "monitoring": {"link", "platform"},
    "session": {"monitoring", "link", "platform"},
    "results": {"monitoring", "link", "platform"},
    "remotegui": {"session", "monitoring", "link", "platform"},
    "app": {"remotegui", "session", "results", "monitoring", "link", "platform"},
    "web": {"app", "remotegui", "session", "results", "monitoring", "link", "platform"},
    "shell": {"web", "app", "remotegui", "session", "results", "monitoring", "link", "platform"},
    "cli": {"web", "app", "remotegui", "session", "results", "monitoring", "link", "platform"},
    "install": {"platform"},
    "simulator": {"platform"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def upward_includes(root):
    found = []
    for folder, allowed in BENEATH.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                if included.startswith("../"):
                    # A path that climbs out of the file's folder names the folder it lands in.
                    target = (path.parent / included).resolve()
                    if root not in target.parents:
                        continue
                    included = target.relative_to(root).as_posix()
                top = included.split("/", 1)[0]
                if "/" in included and top in BENEATH and top != folder and top not in allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{path.relative_to(root)}:{line}: {folder} includes {included}")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = upward_includes(root.resolve())
    for entry in found:
        print(entry)
    if found:
        print(f"{len(found)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
