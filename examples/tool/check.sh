#!/bin/sh
# Runs a shell example in a folder of its own with the tool first on PATH,
# and compares what it prints with the expected output beside it.
#   check.sh TOOL_DIR SCRIPT EXPECTED WORK_DIR
set -u
mkdir -p "$4" && cd "$4" || exit 1
PATH="$1:$PATH" sh "$2" > got.txt
diff -u "$3" got.txt
