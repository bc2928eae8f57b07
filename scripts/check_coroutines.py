#!/usr/bin/env python3
"""Fails when a co_await stands in the condition of an if, while, for or switch, or awaits a
call whose arguments hold a conditional expression.

GCC 12 destroys the awaited temporary of such a condition too early, and frees a temporary made
by `?:` in an awaited call's arguments twice: the coroutine then resumes into freed memory.
Awaiting into a local first (`const bool ok = co_await X(); if (!ok) ...`) and computing such an
argument into a local first are correct on every compiler, so the project keeps to them.
"""

import pathlib
import re
import sys

FOLDERS = ("platform", "link", "monitoring", "session", "results", "remotegui", "app", "install",
           "shell", "cli", "simulator", "tests", "bench", "fuzz")
KEYWORD = re.compile(r"\b(if|while|for|switch)\s*(constexpr\s*)?\(")
AWAIT = re.compile(r"\bco_await\b")


def strip(text):
    """Blanks comments and string or character literals, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def offenders(path):
    text = strip(path.read_text(encoding="utf-8", errors="replace"))
    for match in KEYWORD.finditer(text):
        depth, j = 1, match.end()
        while j < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[j], 0)
            j += 1
        if "co_await" in text[match.end():j]:
            yield text.count("\n", 0, match.start()) + 1, "co_await in a condition; await into a local first"
    for match in AWAIT.finditer(text):
        end = text.find(";", match.end())
        if "?" in text[match.end():end]:
            yield (text.count("\n", 0, match.start()) + 1,
                   "?: in an awaited expression; compute it into a local first")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = 0
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cpp", ".h") and path.is_file():
                for line, why in offenders(path):
                    print(f"{path.relative_to(root)}:{line}: {why}")
                    found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
