#!/usr/bin/python3
"""Writes the workbooks of the spreadsheet benchmarks (not committed: they are large).

    /usr/bin/python3 bench/make_bench_workbooks.py OUT_DIR [ROWS ...]

Each workbook has ROWS rows (default 50000 and 200000) of 20 columns: numbers with and without
number formats, dates, shared texts, booleans and a few fills and fonts, as a real export has.
Needs python3-openpyxl. The output is the same for the same arguments.
"""

import datetime
import os
import random
import sys

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font, PatternFill

WORDS = ["alpha", "beta", "gamma", "delta", "north", "south", "east", "west", "paper", "ink"]


def write(path, rows):
    rng = random.Random(rows)
    workbook = openpyxl.Workbook(write_only=True)
    sheet = workbook.create_sheet("Data")
    bold = Font(bold=True)
    fill = PatternFill("solid", fgColor="FFEEDD")
    start = datetime.date(2020, 1, 1)
    for r in range(rows):
        row = []
        for c in range(20):
            kind = c % 10
            if kind == 0:
                cell = WriteOnlyCell(sheet, value=r + 1)
            elif kind == 1:
                cell = WriteOnlyCell(sheet, value=round(rng.uniform(-1e6, 1e6), 2))
                cell.number_format = "#,##0.00"
            elif kind == 2:
                cell = WriteOnlyCell(sheet, value=start + datetime.timedelta(days=rng.randrange(3000)))
                cell.number_format = "yyyy-mm-dd"
            elif kind == 3:
                cell = WriteOnlyCell(sheet, value=rng.choice(WORDS) + " " + str(rng.randrange(500)))
            elif kind == 4:
                cell = WriteOnlyCell(sheet, value=rng.random())
                cell.number_format = "0.0%"
            elif kind == 5:
                cell = WriteOnlyCell(sheet, value=rng.random() < 0.5)
            elif kind == 6:
                cell = WriteOnlyCell(sheet, value=rng.randrange(1000000))
                if r % 7 == 0:
                    cell.font = bold
            elif kind == 7:
                cell = WriteOnlyCell(sheet, value=rng.choice(WORDS))
                if r % 5 == 0:
                    cell.fill = fill
            elif kind == 8:
                cell = WriteOnlyCell(sheet, value=rng.uniform(0, 1e9))
            else:
                cell = WriteOnlyCell(sheet, value=rng.randrange(-500, 500))
                cell.number_format = "0;[Red]-0"
            row.append(cell)
        sheet.append(row)
    workbook.save(path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    counts = [int(a) for a in sys.argv[2:]] or [50000, 200000]
    os.makedirs(out, exist_ok=True)
    for rows in counts:
        path = os.path.join(out, "bench-%d.xlsx" % rows)
        if not os.path.exists(path):
            write(path, rows)
        print(path)


if __name__ == "__main__":
    main()
