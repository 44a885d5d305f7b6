#!/usr/bin/env python3
"""Writes the orders table of the table bench: ROWS orders (default 10^6),
CRLF, text fields quoted (a third of the customers hold a comma, a few notes
a quote or a line break), about 1% of the numeric cells bad (empty, n/a,
a decimal comma). Deterministic: the same table on every run.
usage: make_orders.py FILE [ROWS]"""
import random
import sys


def main():
    path = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 10**6
    rng = random.Random(43)
    first = ["Ann", "Bo", "Cy", "Di", "Ed", "Flo", "Gus", "Hal"]
    last = ["Smith", "Jones", "Brown", "Lee", "Ng", "Diaz", "Kahn", "Roy"]
    notes = ["", "", "", "gift", 'said "rush"', "leave at\r\nthe door", "fragile, glass"]
    bad = ["", "n/a", '"1,5"', "-"]  # a decimal comma quoted, as an export writes it
    with open(path, "w", newline="") as out:
        out.write('"id","customer","note","P","Q","T","D"\r\n')
        for i in range(1, rows + 1):
            name = rng.choice(first) + " " + rng.choice(last)
            if rng.random() < 0.33:
                name = rng.choice(last) + ", " + rng.choice(first)
            note = rng.choice(notes).replace('"', '""')
            cells = ["%.2f" % rng.uniform(1, 500), str(rng.randint(1, 20)),
                     "%.3f" % rng.choice([0, 0.07, 0.2]), "%.2f" % rng.uniform(0, 0.3)]
            if rng.random() < 0.01:
                cells[rng.randrange(4)] = rng.choice(bad)
            out.write('%d,"%s","%s",%s\r\n' % (i, name, note, ",".join(cells)))


if __name__ == "__main__":
    main()
