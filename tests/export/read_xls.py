#!/usr/bin/python3
"""Prints what a workbook holds as JSON, for the export tests: the first sheet's cell values and
number formats, row heights, the print area and the text of the page header."""
import json
import re
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sheet = book.sheet_by_index(0)


def fmt(r, c):
    return book.format_map[book.xf_list[sheet.cell_xf_index(r, c)].format_key].format_str


def border(r, c):
    b = book.xf_list[sheet.cell_xf_index(r, c)].border
    return [b.top_line_style, b.bottom_line_style, b.left_line_style, b.right_line_style]


names = {n.name: n.result.text for n in book.name_obj_list if n.result is not None}
data = open(sys.argv[1], "rb").read()
header = ""
for m in re.finditer(rb"\x14\x00", data):  # HEADER records
    length = int.from_bytes(data[m.start() + 2:m.start() + 4], "little")
    body = data[m.start() + 4:m.start() + 4 + length]
    if length < 3 or body[2] not in (0, 1):
        continue
    count = int.from_bytes(body[0:2], "little")
    text = body[3:3 + 2 * count].decode("utf-16-le", "replace") if body[2] else body[3:3 + count].decode("latin-1")
    if text.startswith("&") and len(text) == count:
        header = text
        break
print(json.dumps({
    "rows": [[sheet.cell_value(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)],
    "kinds": [[sheet.cell_type(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)],
    "formats": [[fmt(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)],
    "borders": [[border(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)],
    "heights": [sheet.rowinfo_map[r].height if r in sheet.rowinfo_map else None for r in range(sheet.nrows)],
    "printArea": names.get("Print_Area", ""),
    "header": header,
}, ensure_ascii=False))
