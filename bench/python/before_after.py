#!/usr/bin/python3
"""Two builds of the Python module in one process, timed in turn: evaluate at
1 and 4 threads over 10^7 rows, best of nine rounds each (--rounds).

    PYTHONPATH=build/release/bindings/python/package bench/python/before_after.py OTHER_PACKAGE_DIR [--rows N] [--rounds K]

OTHER_PACKAGE_DIR is another build's bindings/python/package (the "before");
the module on PYTHONPATH is the "after". Both must give the same bits.
"""

import argparse
import glob
import importlib
import os
import shutil
import sys
import tempfile
import time

import numpy as np

import mathparser

FORMULAS = ["A+1", "X*0.5", "A*X^2+B*X+C", "sqrt(A^2+B^2)", "(A-B)/(X+Y)-sin(X)*cos(Y)", "ln(A)*X^Y", "A/B+C"]


def load_other(package):
    path = glob.glob(os.path.join(package, "mathparser", "_mathparser*.so"))[0]
    # The other build's extension, imported as before._mathparser from a
    # folder of its own (its initialiser is named by the name's last part), so
    # that both builds are loaded in one process.
    folder = tempfile.mkdtemp(prefix="mathparser-before-")
    os.mkdir(os.path.join(folder, "before"))
    open(os.path.join(folder, "before", "__init__.py"), "w").close()
    shutil.copy(path, os.path.join(folder, "before", os.path.basename(path)))
    sys.path.insert(0, folder)
    try:
        return importlib.import_module("before._mathparser")
    finally:
        sys.path.remove(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    before = load_other(args.before)
    rng = np.random.default_rng(20270102)
    data = {name: rng.uniform(0.5, 2.5, size=args.rows) for name in "ABCXY"}
    print(f"{args.rows:,} rows, {os.cpu_count()} processors, load {os.getloadavg()[0]:.1f}\n")
    print("| formula | threads | before, Mrows/s | after, Mrows/s | after / before |")
    print("|---|---:|---:|---:|---:|")
    ratios = []
    for text in FORMULAS:
        engines = [before.Formula(text), mathparser.Formula(text)]
        columns = {name: data[name] for name in engines[1].names}
        for threads in (1, 4):
            runs = [lambda f=f: f.evaluate(columns, errors="nan", threads=threads) for f in engines]
            best = [float("inf")] * 2
            values = [None] * 2
            for round in range(args.rounds):
                # In turn, each first every other round, so that neither has
                # the machine's better moments or the other's freed pages.
                for k in (0, 1) if round % 2 == 0 else (1, 0):
                    run = runs[k]
                    start = time.perf_counter()
                    values[k] = run()
                    best[k] = min(best[k], time.perf_counter() - start)
            assert values[0].tobytes() == values[1].tobytes(), text
            ratios.append(best[0] / best[1])
            print(f"| `{text}` | {threads} | {args.rows / best[0] / 1e6:.0f} | {args.rows / best[1] / 1e6:.0f} | "
                  f"{best[0] / best[1]:.2f} |")
    geomean = float(np.exp(np.mean(np.log(ratios))))
    print(f"\nafter / before, geometric mean: {geomean:.3f}")


if __name__ == "__main__":
    main()
