#!/usr/bin/python3
"""The spreadsheet side of PeltoSMS's workbook export.

Started by the program (TExl) next to a headless LibreOffice that the program started with
--accept=pipe,name=NAME;urp; and a profile folder of its own. Connects to that office, then reads
one JSON request per line on standard input and answers each with one JSON line on standard output:
{"ok": true, "result": ...} or {"ok": false, "error": "..."}. The first line written is the answer
to the connection itself. The helper keeps one workbook and one current sheet, as TExl does.

usage: exl_uno.py PIPE_NAME [CONNECT_TIMEOUT_SECONDS]
"""

import json
import os
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import CellAddress


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


# PELTOSMS_EXL_TRACE=FILE appends each operation's time to FILE (and the parts of the long ones).
TRACE = os.environ.get("PELTOSMS_EXL_TRACE")


def trace(text):
    if TRACE:
        with open(TRACE, "a") as f:
            f.write(text + "\n")


class Book:
    def __init__(self, ctx):
        self.ctx = ctx
        smgr = ctx.ServiceManager
        self.desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        self.doc = None
        self.sheet = None

    # -- workbook ---------------------------------------------------------------------------
    def open_book(self, path):
        if self.doc is not None:
            self.close_book()
        hidden = (prop("Hidden", True),)
        if os.path.exists(path):
            url = uno.systemPathToFileUrl(os.path.abspath(path))
            self.doc = self.desktop.loadComponentFromURL(url, "_blank", 0, hidden)
        else:
            self.doc = self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, hidden)
        if self.doc is None:
            raise RuntimeError("cannot open " + path)
        if not hasattr(self.doc, "getSheets"):
            raise RuntimeError("not a spreadsheet (%s): %s" % (self.filter_name() or "?", path))
        self.select_sheet(1)
        return self.filter_name()

    def filter_name(self):
        """The filter the office read or last wrote the workbook with; empty for a new one."""
        for arg in self.book().getArgs():
            if arg.Name == "FilterName":
                return arg.Value
        return ""

    def select_sheet(self, index):
        sheets = self.book().getSheets()
        if index < 1 or index > sheets.getCount():
            raise RuntimeError("no sheet %d" % index)
        self.sheet = sheets.getByIndex(index - 1)
        self.book().getCurrentController().setActiveSheet(self.sheet)

    def save_book(self, path):
        doc = self.book()
        if os.path.exists(path) and doc.hasLocation():
            doc.store()
        else:
            url = uno.systemPathToFileUrl(os.path.abspath(path))
            doc.storeAsURL(url, (prop("FilterName", "MS Excel 97"), prop("Overwrite", True)))
        return self.filter_name()

    def close_book(self):
        if self.doc is not None:
            try:
                self.doc.close(True)
            except Exception:
                self.doc.dispose()
        self.doc = None
        self.sheet = None

    def book(self):
        if self.doc is None:
            raise RuntimeError("no workbook is open")
        return self.doc

    def current(self):
        if self.sheet is None:
            raise RuntimeError("no sheet is selected")
        return self.sheet

    # -- sheet ------------------------------------------------------------------------------
    def set_left_header(self, text):
        styles = self.book().getStyleFamilies().getByName("PageStyles")
        style = styles.getByName(self.current().PageStyle)
        style.HeaderIsOn = True
        # Calc keeps one header for right (and shared) pages and one for left pages.
        for name in ("RightPageHeaderContent", "LeftPageHeaderContent"):
            content = style.getPropertyValue(name)
            # The template has no header of its own; the office's default one (the sheet name in
            # the centre) is not part of it.
            content.getLeftText().setString(text)
            content.getCenterText().setString("")
            content.getRightText().setString("")
            style.setPropertyValue(name, content)

    def row_cells(self, first, last):
        """The cells of rows first..last (1-based) up to the last column the sheet uses."""
        sheet = self.current()
        cursor = sheet.createCursor()
        cursor.gotoEndOfUsedArea(False)
        last_col = max(cursor.getRangeAddress().EndColumn, 0)
        return sheet.getCellRangeByPosition(0, first - 1, last_col, last - 1)

    def copy_insert_rows(self, source, target, count):
        """Inserts count copies of row source (contents, formats, height) as rows target.."""
        if count < 1:
            return
        sheet = self.current()
        height = sheet.getRows().getByIndex(source - 1).Height
        sheet.getRows().insertByIndex(target - 1, count)
        if source >= target:
            source += count
        # Copies of the used columns only: whole rows of 1,024 columns cost ten times as much.
        src = self.row_cells(source, source).getRangeAddress()
        sheet.copyRange(CellAddress(src.Sheet, 0, target - 1), src)
        # Double the copied block until the new rows are filled: log2(count) copies.
        done = 1
        while done < count:
            n = min(done, count - done)
            block = self.row_cells(target, target + n - 1).getRangeAddress()
            sheet.copyRange(CellAddress(src.Sheet, 0, target - 1 + done), block)
            done += n
        # The copies keep the row's height; write_range lets the rows that need it grow.
        sheet.getCellRangeByPosition(0, target - 1, 0, target + count - 2).getRows().Height = height

    def delete_sheet_rows(self, first, count):
        if count >= 1:
            self.current().getRows().removeByIndex(first - 1, count)

    def write_range(self, address, values):
        rng = self.current().getCellRangeByName(address)
        rows = len(values)
        cols = len(values[0]) if rows else 0
        if rows != rng.getRows().getCount() or cols != rng.getColumns().getCount():
            raise RuntimeError("the values do not fit %s" % address)
        sheet = self.current()
        start = rng.getRangeAddress()
        # Columns that wrap their text (the message) and how wide they are, from the first row.
        wrapped = {c: sheet.getColumns().getByIndex(start.StartColumn + c).Width
                   for c in range(cols) if rng.getCellByPosition(c, 0).IsTextWrapped}
        doc = self.book()
        started = time.monotonic()
        doc.addActionLock()
        try:
            rng.setDataArray(tuple(tuple(r) for r in values))
        finally:
            doc.removeActionLock()
        trace("  WriteRange setDataArray %.3f s" % (time.monotonic() - started))
        started = time.monotonic()

        # Rows whose wrapped texts may need more than one line fit their height to them; fitting
        # every row costs the office far more than writing them.
        def needs_fit(row):
            for c, width in wrapped.items():
                v = row[c]
                if isinstance(v, str) and ("\n" in v or "\r" in v or len(v) * 250 > width):
                    return True
            return False

        # Rows with the same wrapped texts (and the same texts with line breaks elsewhere) need the
        # same height: the office fits the first of them, and the others get its height. A send
        # log repeats its messages, and fitting a row costs the office a text layout of its cells.
        def same_height_key(row):
            return tuple(row[c] for c in wrapped) + tuple(
                v for c, v in enumerate(row)
                if c not in wrapped and isinstance(v, str) and ("\n" in v or "\r" in v))

        fitted = []  # rows (0-based in the range) the office fits
        copies = []  # (row, the fitted row whose height it takes)
        first_of = {}
        for i in range(rows):
            if not needs_fit(values[i]):
                continue
            key = same_height_key(values[i])
            if key in first_of:
                copies.append((i, first_of[key]))
            else:
                first_of[key] = i
                fitted.append(i)

        def rows_of(first, last):
            return sheet.getCellRangeByPosition(0, start.StartRow + first, 0, start.StartRow + last).getRows()

        # Consecutive rows in one call each.
        for first, last, _ in runs([(i, None) for i in fitted]):
            rows_of(first, last).OptimalHeight = True
        heights = {}
        all_rows = sheet.getRows()
        for _, rep in copies:
            if rep not in heights:
                heights[rep] = all_rows.getByIndex(start.StartRow + rep).Height
        for first, last, height in runs([(i, heights[rep]) for i, rep in copies]):
            rows_of(first, last).Height = height
        trace("  WriteRange row heights %.3f s" % (time.monotonic() - started))

    def select_range(self, address):
        self.book().getCurrentController().select(self.current().getCellRangeByName(address))

    def set_print_area(self, address):
        sheet = self.current()
        sheet.setPrintAreas((sheet.getCellRangeByName(address).getRangeAddress(),))

    def read_range(self, address):
        return [list(r) for r in self.current().getCellRangeByName(address).getDataArray()]

    def terminate(self):
        self.close_book()
        try:
            self.desktop.terminate()
        except Exception:
            pass  # the office went away with the call


def runs(items):
    """(first, last, value) for each stretch of consecutive row numbers with the same value, from
    (row, value) pairs in row order."""
    out = []
    for row, value in items:
        if out and out[-1][1] == row - 1 and out[-1][2] == value:
            out[-1][1] = row
        else:
            out.append([row, row, value])
    return [tuple(r) for r in out]


def connect(pipe, timeout):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
    end = time.monotonic() + timeout
    while True:
        try:
            return resolver.resolve(url)
        except Exception:
            if time.monotonic() > end:
                raise
            time.sleep(0.1)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.stdout

    def answer(ok, value):
        key = "result" if ok else "error"
        out.write(json.dumps({"ok": ok, key: value}, ensure_ascii=False) + "\n")
        out.flush()

    try:
        book = Book(connect(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 60.0))
    except Exception as e:
        answer(False, "cannot connect to the office: %s" % e)
        return 1
    answer(True, None)

    ops = {
        "OpenBook": lambda a: book.open_book(a["path"]),
        "SelectSheet": lambda a: book.select_sheet(a["index"]),
        "SetLeftHeader": lambda a: book.set_left_header(a["text"]),
        "CopyInsertRows": lambda a: book.copy_insert_rows(a["source"], a["target"], a["count"]),
        "DeleteSheetRows": lambda a: book.delete_sheet_rows(a["first"], a["count"]),
        "WriteRange": lambda a: book.write_range(a["address"], a["values"]),
        "SelectRange": lambda a: book.select_range(a["address"]),
        "SetPrintArea": lambda a: book.set_print_area(a["address"]),
        "SaveBook": lambda a: book.save_book(a["path"]),
        "CloseBook": lambda a: book.close_book(),
        "ReadRange": lambda a: book.read_range(a["address"]),
        "Quit": lambda a: book.terminate(),
    }
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            started = time.monotonic()
            request = json.loads(line)
            op = ops.get(request.get("op"))
            if op is None:
                raise RuntimeError("unknown operation %r" % request.get("op"))
            result = op(request)
            trace("%s %.3f s (%d bytes)" % (request.get("op"), time.monotonic() - started, len(line)))
            answer(True, result)
            if request.get("op") == "Quit":
                break
        except Exception as e:  # every failure goes back to the program as text
            answer(False, "%s: %s" % (type(e).__name__, e))
    return 0


if __name__ == "__main__":
    sys.exit(main())
