/*
 * Implements the dialog facade's window-backed presenter with QMessageBox and QFileDialog, plus
 * the filter, folder and translation helpers it relies on. installWidgets registers one
 * function-static WidgetPresenter through installPresenter. message turns the facade's icon and
 * button bits into a box with Japanese labels and maps the clicked standard button back to a
 * facade button. file sets up a QFileDialog by kind, prepares its filters with nameFilters and its
 * start folder with existingFolder, and reports the chosen filter as a 1-based index; both fall
 * back to the active window as parent.
 */
#include "DialogWidgets.h"

#include "Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTranslator>

namespace Dialogs {

namespace {

using Kind = Shown::Kind;

class WidgetPresenter final : public Presenter
{
public:
    int message(const Shown &shown, QWidget *parent) override;
    QString file(const Shown &shown, QWidget *parent, int *filterIndex) override;
    bool modalShowing() const override { return QApplication::activeModalWidget() != nullptr; }
};

int WidgetPresenter::message(const Shown &shown, QWidget *parent)
{
    const Icon icon = shown.icon;
    const QString &text = shown.text;
    const Buttons buttons = shown.buttons;
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    switch (icon) {
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    box.setWindowTitle(caption(icon));
    // Windows-style "\r\n" line ends in the text become "\n" before display.
    box.setText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    struct Def
    {
        int button;
        QMessageBox::StandardButton std;
        const char16_t *label;
    };
    // The order of this table sets the order buttons are added and which one becomes default: the
    // first requested in Yes, No, Ok, Cancel order, so Yes|No makes Yes the default.
    static const Def defs[] = {
        {Yes, QMessageBox::Yes, u"はい(&Y)"},
        {No, QMessageBox::No, u"いいえ(&N)"},
        {Ok, QMessageBox::Ok, u"OK"},
        {Cancel, QMessageBox::Cancel, u"キャンセル"},
    };
    QPushButton *first = nullptr;
    for (const Def &d : defs) {
        if (!(buttons & d.button))
            continue;
        QPushButton *b = box.addButton(d.std);
        b->setText(QString::fromUtf16(d.label));
        if (!first)
            first = b;
    }
    if (first)
        box.setDefaultButton(first);
    const int r = box.exec();
    for (const Def &d : defs)
        if (r == d.std)
            return d.button;
    // Reached only when the result matches no table entry; the fallback prefers Cancel, then No,
    // then Ok, so Yes|No gives No.
    return (buttons & Cancel) ? Cancel : (buttons & No) ? No : Ok;
}

QString WidgetPresenter::file(const Shown &shown, QWidget *parent, int *filterIndex)
{
    const Kind kind = shown.kind;
    const QString &title = shown.text;
    const QString &initial = shown.initial;
    const QString &filter = shown.filter;
    QFileDialog dlg(parent ? parent : QApplication::activeWindow(), title);
    dlg.setOption(QFileDialog::DontUseNativeDialog, false);
    dlg.setLabelText(QFileDialog::Accept,
                     kind == Kind::SaveFile ? QStringLiteral("保存(&S)") : QStringLiteral("開く(&O)"));
    dlg.setLabelText(QFileDialog::Reject, QStringLiteral("キャンセル"));
    dlg.setLabelText(QFileDialog::LookIn, QStringLiteral("ファイルの場所:"));
    dlg.setLabelText(QFileDialog::FileName, QStringLiteral("ファイル名:"));
    dlg.setLabelText(QFileDialog::FileType, QStringLiteral("ファイルの種類:"));
    switch (kind) {
    case Kind::OpenFile:
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Kind::SaveFile:
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case Kind::Folder:
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case Kind::Message:
        break;
    }
    const QStringList filters = nameFilters(filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        // filterIndex is 1-based; zero or a value past the list leaves Qt's own first filter
        // selected.
        if (filterIndex && *filterIndex >= 1 && *filterIndex <= filters.size())
            dlg.selectNameFilter(filters.at(*filterIndex - 1));
        // Only save dialogs call the handler: picking another filter passes the current file name
        // and the new 1-based index, and the returned name replaces it, e.g. "a.csv" with the
        // second filter calls handler("a.csv", 2).
        if (shown.filterChanged && kind == Kind::SaveFile) {
            const auto handler = shown.filterChanged;
            QObject::connect(
                &dlg, &QFileDialog::filterSelected, &dlg, [&dlg, filters, handler](const QString &f) {
                    // A filter text not in the list gives indexOf -1, so index 0, which the check
                    // below skips.
                    const int index = int(filters.indexOf(f)) + 1;
                    const QStringList current = dlg.selectedFiles();
                    const QString name =
                        current.isEmpty() ? QString() : QFileInfo(current.constFirst()).fileName();
                    if (index >= 1 && !name.isEmpty())
                        dlg.selectFile(handler(name, index));
                });
        }
    }
    if (!initial.isEmpty()) {
        const QFileInfo fi(initial);
        const QString folder = existingFolder(initial);
        if (!folder.isEmpty())
            dlg.setDirectory(folder);
        // The file name is preselected only when the initial path is not a folder and a file, not
        // a folder, is being chosen.
        if (!fi.isDir() && kind != Kind::Folder && !fi.fileName().isEmpty())
            dlg.selectFile(fi.fileName());
    }
    // Cancelling or selecting nothing returns empty and leaves *filterIndex as it was.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    if (filterIndex && !filters.isEmpty())
        *filterIndex = int(filters.indexOf(dlg.selectedNameFilter())) + 1;
    return dlg.selectedFiles().constFirst();
}

} // namespace

void installWidgets()
{
    // The presenter is function-static, so it outlives every call, and repeated calls install the
    // same object.
    static WidgetPresenter presenter;
    installPresenter(&presenter);
}

QString installQtTranslation()
{
    // Static so the translator stays alive while installed in the application.
    static QTranslator translator;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator.load(QStringLiteral("qtbase_ja"), folder) ||
        !QCoreApplication::installTranslator(&translator))
        return {};
    return translator.filePath();
}

QStringList nameFilters(const QString &filter)
{
    if (filter.isEmpty())
        return {};
    if (!filter.contains(QLatin1Char('|')))
        return filter.split(QStringLiteral(";;"));
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Steps two parts at a time; a trailing caption without patterns gets an empty pattern list
    // from value(i + 1) and is kept as it stands.
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString caption = parts.at(i).trimmed();
        QStringList patterns = parts.value(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns)
            p = p.trimmed();
        // E.g. caption "CSV" with "*.csv;*.txt" gives "CSV (*.csv *.txt)"; an empty caption gives
        // just "(*.csv *.txt)".
        const QString shown = QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
        if (patterns.isEmpty() || caption.endsWith(shown))
            filters << caption;
        else if (caption.isEmpty())
            filters << shown;
        else
            filters << caption + QLatin1Char(' ') + shown;
    }
    return filters;
}

QString existingFolder(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo fi(path);
    QString folder = QDir::cleanPath(fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath());
    // Climbs parent by parent until a folder exists, e.g. "/data/gone/x.csv" with only "/data"
    // present gives "/data"; reaching a root whose parent is itself returns empty.
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            return {};
        folder = up;
    }
    return folder;
}

} // namespace Dialogs
