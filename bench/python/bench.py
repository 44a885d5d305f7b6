#!/usr/bin/python3
"""The Python module against numexpr, pandas.eval and NumPy over 10^7 rows.

    PYTHONPATH=build/release/bindings/python/package bench/python/bench.py [FORMULAS.tsv] [--rows N] [--formulas K]

Each opponent gets a text that means the same as ours, written from our tree
(^ grouped from the left, unary minus binding tightest, ln as log). Reports
rows per second, the ratio to numexpr, and how many values each opponent gets
bit-identical to ours; ours are checked against the tree walker on a sample.
"""

import argparse
import csv
import math
import re
import os
import time

import numexpr
import numpy as np
import pandas

import mathparser
from mathparser import _mathparser

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = os.path.join(HERE, "..", "..", "..", "shared", "bench", "formulas.tsv")
NAMED = ["A+1", "A*X^2+B*X+C", "sqrt(A^2+B^2)", "(A-B)/(X+Y)-sin(X)*cos(Y)", "ln(A)*X^Y"]


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - start)
    return min(times), result


def identical(a, b):
    """Rows whose values are the same bits, any NaN matching any NaN."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return int(np.count_nonzero((a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("formulas", nargs="?", default=DEFAULT)
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--formulas", dest="count", type=int, default=25)
    args = parser.parse_args()

    with open(args.formulas, newline="") as f:
        texts = [row["formula"] for row in csv.DictReader(f, delimiter="\t")]
    # The named ones, and an even spread over the file of those with names.
    picked = NAMED + [t for t in texts[:: max(1, len(texts) // (4 * args.count))] if any(c.isupper() for c in t)]
    picked = list(dict.fromkeys(picked))[: len(NAMED) + args.count]

    rng = np.random.default_rng(20261224)
    rows = args.rows
    data = {name: rng.uniform(0.5, 2.5, size=rows) for name in ["A", "B", "C", "X", "Y", "Z", "W"]}
    data["PI"] = np.full(rows, math.pi)
    data["E"] = np.full(rows, math.e)
    frame = pandas.DataFrame(data)
    cores = os.cpu_count() or 1

    engines = ["ours, 1 thread", "ours, all cores", "numexpr, 1 thread", "numexpr, all cores", "pandas.eval", "NumPy"]
    rates = {e: [] for e in engines}
    same = {e: 0 for e in engines}
    total = 0
    sample = rng.integers(0, rows, size=200)
    # Warm up every engine, the processor and the process's memory (the first
    # arrays of full size come from pages the system has yet to hand out)
    # before anything is timed.
    warm = {name: data[name] for name in ["A", "X"]}
    for _ in range(5):
        mathparser.Formula("A*X+1").evaluate(warm, threads=cores)
        numexpr.evaluate("A*X+1", local_dict=warm)
    print(f"{len(picked)} formulas, {rows:,} rows, {cores} cores\n")
    print("| formula | " + " | ".join(f"{e}, Mrows/s" for e in engines) + " |")
    print("|---|" + "---:|" * len(engines))
    for text in picked:
        formula = mathparser.Formula(text)
        columns = {name: data[name] for name in formula.names}
        expression = _mathparser._expression(text)
        # The four timed against each other in turn, three rounds, the best
        # of each: timing one engine's runs back to back lets the machine's
        # state (the system's free pages, the other engine's idle threads)
        # favour whichever comes first.
        def ours_on(threads):
            return lambda: formula.evaluate(columns, errors="nan", threads=threads)

        def numexpr_on(threads):
            def run():
                numexpr.set_num_threads(threads)
                return numexpr.evaluate(expression, local_dict=columns)
            return run

        runs = [ours_on(1), ours_on(cores), numexpr_on(1), numexpr_on(cores)]
        timed = [float("inf")] * len(runs)
        values = [None] * len(runs)
        for _ in range(3):
            for k, run in enumerate(runs):
                t, values[k] = best(run, repeat=1)
                timed[k] = min(timed[k], t)
        ours1_t, oursn_t, ne1_t, nen_t = timed
        ours, ne = values[0], values[2]
        for r in sample:
            value, failed = _mathparser._walk(text, {n: float(columns[n][r]) for n in formula.names})
            assert failed or np.float64(value).tobytes() == np.float64(ours[r]).tobytes(), (text, r)
        pd_t, pd_values = best(lambda: frame.eval(expression), repeat=1)
        # The functions the NumPy text calls, by their NumPy names.
        functions = {name: getattr(np, name) for name in re.findall(r"([a-z]+)\(", expression)}
        np_t, np_values = best(lambda: eval(expression, {"__builtins__": {}}, {**functions, **columns}), repeat=1)
        times = [ours1_t, oursn_t, ne1_t, nen_t, pd_t, np_t]
        results = [ours, ours, ne, ne, pd_values, np.broadcast_to(np_values, (rows,))]
        for e, t, values in zip(engines, times, results):
            rates[e].append(rows / t)
            same[e] += identical(values, ours)
        total += rows
        print(f"| `{text[:40]}` | " + " | ".join(f"{rows / t / 1e6:.0f}" for t in times) + " |")

    def geomean(v):
        return math.exp(sum(math.log(x) for x in v) / len(v))

    print("\n| engine | Mrows/s (geomean) | × numexpr, same threads (geomean) | values bit-identical to ours |")
    print("|---|---:|---:|---:|")
    for e in engines:
        base = "numexpr, 1 thread" if "1 thread" in e else "numexpr, all cores"
        ratio = geomean([a / b for a, b in zip(rates[e], rates[base])])
        print(f"| {e} | {geomean(rates[e]) / 1e6:.0f} | {ratio:.2f} | {100 * same[e] / total:.1f}% |")


if __name__ == "__main__":
    main()
