"""Runs one example for ctest, and compares what it prints with a file.

  run_example.py [--expect FILE | --expect-text TEXT] [--needs MODULE ...] [--copy FILE ...]
                 [--not-run LINE ...] [--cwd DIR] -- COMMAND ...

--expect: standard output must equal FILE (line breaks \r\n read as \n, as a
  Windows program writes them); --expect-text: equal TEXT, where \n is a line break.
--needs: Python modules the example imports; when one is missing the example
  is skipped (exit 77, ctest's SKIP_RETURN_CODE) saying which.
--copy: files copied into a fresh folder, which the command then runs in
  (so that nothing it writes lands in the source tree).
--status: the exit status the command must end with (default 0).
--path: a folder put first on PATH (where the built tool is).
--not-run: a shell example's line that is left out here, said in the output
  (the script is run from a copy without it); the reason follows a colon.
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expect")
    parser.add_argument("--expect-text")
    parser.add_argument("--needs", action="append", default=[])
    parser.add_argument("--copy", action="append", default=[])
    parser.add_argument("--not-run", action="append", default=[])
    parser.add_argument("--cwd")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--path", action="append", default=[])
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    for module in args.needs:
        if importlib.util.find_spec(module) is None:
            print("skipped: the Python module %s is not installed" % module)
            return SKIP

    with tempfile.TemporaryDirectory(prefix="mathparser-example-") as work:
        command = list(args.command)
        cwd = args.cwd
        if args.copy:
            for path in args.copy:
                shutil.copy(path, work)
            cwd = work
        if args.not_run:
            # command is [shell, script]: run a copy of the script without the lines named.
            script = command[-1]
            with open(script, encoding="utf-8") as source:
                lines = source.read().split("\n")
            for entry in args.not_run:
                line, _, why = entry.partition(":")
                if line not in lines:
                    print("%s has no line %r to leave out" % (script, line))
                    return 1
                lines.remove(line)
                print("not run here: %s (%s)" % (line, why.strip()), file=sys.stderr)
            trimmed = os.path.join(work, "example.sh")
            with open(trimmed, "w", encoding="utf-8") as copy:
                copy.write("\n".join(lines))
            command[-1] = trimmed
        environment = dict(os.environ)
        if args.path:
            environment["PATH"] = os.pathsep.join(args.path + [environment.get("PATH", "")])
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, env=environment)
    sys.stdout.buffer.write(result.stdout)
    sys.stdout.flush()
    if result.returncode != args.status:
        print("the example exited %d, not %d" % (result.returncode, args.status))
        return 1
    printed = result.stdout.replace(b"\r\n", b"\n")
    expected, source = None, None
    if args.expect:
        with open(args.expect, "rb") as expected_file:
            expected, source = expected_file.read(), args.expect
    elif args.expect_text is not None:
        expected, source = args.expect_text.replace("\\n", "\n").encode(), "the test"
    if expected is not None and printed != expected:
        print("its output differs from what %s expects:" % source)
        sys.stdout.flush()
        sys.stdout.buffer.write(expected)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
