#!/usr/bin/python3
"""Makes the send-log workbook template resources/temp/export_list.xls through LibreOffice (UNO).

Row 1 holds the thirteen captions, row 2 is the formatted data row that the export copies for every
send-log row and removes at the end. Runs a headless office with a profile folder of its own.

usage: scripts/make-export-template.py [OUTPUT.xls]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import BorderLine2

CAPTIONS = ["No.", "開始日時", "処理秒数", "結果", "送信元番号", "ﾁｬﾝﾈﾙ", "送信先番号", "名前", "郵便番号",
            "住所", "ファイル名", "タイトル", "メッセージ"]
# Column widths in 1/100 mm.
WIDTHS = [1500, 3800, 1800, 1600, 3000, 1500, 3000, 3500, 2200, 6000, 6000, 4000, 9000]
NUMBER_COLUMNS = {0, 2, 5}  # A, C, F hold numbers
FONT = "MS PGothic"  # what Excel on a Japanese PC shows; others substitute a Japanese font


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def thin_border():
    b = BorderLine2()
    b.OuterLineWidth = 9
    b.LineWidth = 9
    b.Color = 0x808080
    return b


def build(doc):
    sheet = doc.getSheets().getByIndex(0)
    sheet.setName("送信履歴")
    formats = doc.getNumberFormats()
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")

    def fmt(code):
        key = formats.queryKey(code, locale, False)
        return key if key != -1 else formats.addNew(code, locale)

    text_fmt = fmt("@")
    count_fmt = fmt("#,##0")
    border = thin_border()
    for col, (caption, width) in enumerate(zip(CAPTIONS, WIDTHS)):
        sheet.getColumns().getByIndex(col).Width = width
        head = sheet.getCellByPosition(col, 0)
        head.setString(caption)
        head.CharWeight = 150.0  # bold
        head.CharFontName = FONT
        head.CharFontNameAsian = FONT
        head.CellBackColor = 0xDDEBF7
        head.HoriJustify = uno.Enum("com.sun.star.table.CellHoriJustify", "CENTER")
        data = sheet.getCellByPosition(col, 1)
        data.CharFontName = FONT
        data.CharFontNameAsian = FONT
        data.NumberFormat = count_fmt if col in NUMBER_COLUMNS else text_fmt
        for cell in (head, data):
            cell.TopBorder = border
            cell.BottomBorder = border
            cell.LeftBorder = border
            cell.RightBorder = border
    # The message keeps its line breaks inside its cell.
    sheet.getCellByPosition(12, 1).IsTextWrapped = True
    sheet.getCellByPosition(5, 1).HoriJustify = uno.Enum("com.sun.star.table.CellHoriJustify", "CENTER")
    # Captions stay in view while scrolling, and print on every page.
    doc.getCurrentController().freezeAtPosition(0, 1)
    sheet.setPrintTitleRows(True)
    title_rows = sheet.getCellRangeByName("A1:M1").getRangeAddress()
    sheet.setTitleRows(title_rows)
    style = doc.getStyleFamilies().getByName("PageStyles").getByName(sheet.PageStyle)
    style.IsLandscape = True
    size = style.Size
    if size.Width < size.Height:
        size.Width, size.Height = size.Height, size.Width
        style.Size = size
    # No page header of its own: the export puts its title in the left part.
    style.HeaderIsOn = True
    for name in ("RightPageHeaderContent", "LeftPageHeaderContent"):
        content = style.getPropertyValue(name)
        for part in (content.getLeftText(), content.getCenterText(), content.getRightText()):
            part.setString("")
        style.setPropertyValue(name, content)
    style.ScaleToPagesX = 1
    style.ScaleToPagesY = 0
    sheet.setPrintAreas((sheet.getCellRangeByName("A1:M2").getRangeAddress(),))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(here, "..", "resources", "temp", "export_list.xls"))
    os.makedirs(os.path.dirname(out), exist_ok=True)
    work = tempfile.mkdtemp(prefix="pelto-template-")
    pipe = "pelto_template_%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         "--nolockcheck", "-env:UserInstallation=" + uno.systemPathToFileUrl(work + "/profile"),
         "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        end = time.monotonic() + 120
        while True:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.monotonic() > end:
                    raise
                time.sleep(0.2)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
        build(doc)
        doc.storeToURL(uno.systemPathToFileUrl(out),
                       (prop("FilterName", "MS Excel 97"), prop("Overwrite", True)))
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
        office.wait(30)
    finally:
        if office.poll() is None:
            office.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("wrote " + out)


if __name__ == "__main__":
    main()
