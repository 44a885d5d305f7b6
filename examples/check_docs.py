"""Checks that every fenced code block of README.md and docs/*.md is an example.

The line before a block's opening fence must be
    <!-- example: examples/PATH -->
and the block's lines must equal that file's, which ctest builds or runs (the
file's last line break aside). Prints FILE:LINE: what is wrong, for each
block that is not so, and exits 1; exits 0 when all are.

  check_docs.py SOURCE_DIR
"""

import glob
import os
import re
import sys

MARKER = re.compile(r"^<!-- example: (examples/\S+) -->$")
FENCE = re.compile(r"^(```+|~~~+)")


def closes(line, fence):
    text = line.strip()
    return len(text) >= len(fence) and set(text) == {fence[0]}


def check(root, document):
    problems = []
    with open(os.path.join(root, document), encoding="utf-8") as source:
        lines = source.read().split("\n")
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        fence = opening.group(1)
        start = index
        end = start + 1
        while end < len(lines) and not closes(lines[end], fence):
            end += 1
        if end == len(lines):
            problems.append("%s:%d: a code block that is never closed" % (document, start + 1))
            break
        block = lines[start + 1:end]
        marker = MARKER.match(lines[start - 1]) if start > 0 else None
        if not marker:
            problems.append("%s:%d: a code block without an example marker "
                            "(<!-- example: examples/PATH --> on the line before it)" % (document, start + 1))
        else:
            path = marker.group(1)
            try:
                with open(os.path.join(root, path), encoding="utf-8") as example:
                    content = example.read()
            except OSError:
                problems.append("%s:%d: %s does not exist" % (document, start + 1, path))
            else:
                if content.endswith("\n"):
                    content = content[:-1]
                shown = "\n".join(block)
                if shown != content:
                    differing = next((i for i, (a, b) in enumerate(zip(block, content.split("\n"))) if a != b),
                                     min(len(block), len(content.split("\n"))))
                    problems.append("%s:%d: the block differs from %s (first at the block's line %d)"
                                    % (document, start + 1, path, differing + 1))
        index = end + 1
    return problems


def main():
    root = sys.argv[1]
    documents = ["README.md"] + sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))
    problems = []
    blocks = 0
    for document in documents:
        if os.path.exists(os.path.join(root, document)):
            problems += check(root, document)
            with open(os.path.join(root, document), encoding="utf-8") as source:
                blocks += sum(1 for line in source if MARKER.match(line.rstrip("\n")))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("%d documents, %d examples shown, every code block an example" % (len(documents), blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
