#!/usr/bin/env python3
"""Writes the two wide CSV inputs that the loop is timed on besides report text.

  wide_csv.py DIR

DIR/wide-columns.csv: 6 rows of 40,000 cells, every cell one address (about 2.2 MB).
DIR/wide-row.csv:     one row of 249,000 cells of one address (about 3.9 MB).
Both keep nearly every cell an observation, close to the 250,000 a review may hold.
"""
import pathlib
import sys


def write(path: pathlib.Path, rows: int, cells: int, value: str) -> None:
    row = ",".join([value] * cells) + "\n"
    path.write_text(row * rows, encoding="ascii")


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write(out / "wide-columns.csv", 6, 40_000, "1.2.3.44")
    write(out / "wide-row.csv", 1, 249_000, "198.51.100.123")
    return 0


if __name__ == "__main__":
    sys.exit(main())
