#!/usr/bin/env python3
"""Counts the rows whose result (the last field) differs between two tables
of the table bench, read with Python's csv module: empty and NULL alike,
numbers equal to 1e-12 relative.  usage: compare.py REFERENCE.csv OTHER.csv"""
import csv
import math
import sys


def value(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def main():
    with open(sys.argv[1], newline="") as a, open(sys.argv[2], newline="") as b:
        ref, other = csv.reader(a), csv.reader(b)
        next(ref), next(other)
        rows = wrong = 0
        for x, y in zip(ref, other):
            rows += 1
            u, v = value(x[-1]), value(y[-1]) if y else None
            if (u is None) != (v is None) or (u is not None and not math.isclose(u, v, rel_tol=1e-12)):
                wrong += 1
        print("%d of %d rows differ (%.1f%%)" % (wrong, rows, 100.0 * wrong / max(rows, 1)))


if __name__ == "__main__":
    main()
