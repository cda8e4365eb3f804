#!/usr/bin/python3
"""Reads a workbook with openpyxl in read-only mode, the peer of bench/read_workbook.

    /usr/bin/python3 bench/openpyxl_dump.py FILE [--dump]

Without --dump it only reads every value (the timing peer); with --dump it prints one line per
non-empty cell: sheet, A1 reference, the number-format code and the value, TAB-separated, for
formatting by bench/format_cells and comparing with `read_workbook --dump`.
"""

import datetime
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def serial(value, epoch1904):
    epoch = datetime.datetime(1904, 1, 1) if epoch1904 else datetime.datetime(1899, 12, 30)
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    days = (value - epoch).total_seconds() / 86400
    if not epoch1904 and days < 61:
        days -= 1
    return days


def main():
    path = sys.argv[1]
    dump = "--dump" in sys.argv
    workbook = openpyxl.load_workbook(path, read_only=True)
    epoch1904 = workbook.epoch == openpyxl.utils.datetime.CALENDAR_MAC_1904
    count = 0
    for sheet in workbook.worksheets:
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                count += 1
                if not dump:
                    continue
                value = cell.value
                code = cell.number_format
                if isinstance(value, bool):
                    # format_cells has no booleans; their display is the word itself.
                    code, text = "General", "s:" + ("TRUE" if value else "FALSE")
                elif isinstance(value, (datetime.date, datetime.datetime)):
                    text = repr(serial(value, epoch1904))
                elif isinstance(value, (int, float)):
                    text = repr(value)
                else:
                    text = "s:" + str(value).replace("\t", " ").replace("\n", " ")
                ref = get_column_letter(cell.column) + str(cell.row)
                print("%s\t%s\t%s\t%s" % (sheet.title, ref, code, text))
    if not dump:
        print(count)


if __name__ == "__main__":
    main()
