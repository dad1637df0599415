#include "Dialogs.h"

#include "Cp932.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace Dialogs {

namespace {
std::mutex g_scriptMutex;
Script *g_script = nullptr;

Script *installedScript()
{
    std::lock_guard lock(g_scriptMutex);
    return g_script;
}

// A program started with PELTOSMS_DIALOG_LOG set (process tests) shows no dialog: each one is
// appended to that file as "kind<TAB>text" in UTF-8 and answered with its first button.
bool recordToEnvLog(const Shown &s, Answer &answer)
{
    const QString path = qEnvironmentVariable("PELTOSMS_DIALOG_LOG");
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (f.open(QIODevice::Append)) {
        const char *kind = "info";
        switch (s.icon) {
        case Icon::Warning:
            kind = "warning";
            break;
        case Icon::Error:
            kind = "error";
            break;
        case Icon::Information:
            kind = "info";
            break;
        case Icon::Confirmation:
            kind = "confirm";
            break;
        }
        QString text = s.text;
        text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        f.write(QByteArray(kind) + '\t' + text.toUtf8() + '\n');
    }
    for (int b : {Ok, Yes, No, Cancel})
        if (s.buttons & b) {
            answer.button = b;
            break;
        }
    const QString pathAnswer = qEnvironmentVariable("PELTOSMS_DIALOG_PATH");
    answer.path = pathAnswer;
    return true;
}

bool scripted(const Shown &s, Answer &answer)
{
    if (Script *script = installedScript()) {
        answer = script->next(s);
        return true;
    }
    return recordToEnvLog(s, answer);
}

} // namespace

Script::Script()
{
    std::lock_guard lock(g_scriptMutex);
    g_script = this;
}

Script::~Script()
{
    std::lock_guard lock(g_scriptMutex);
    if (g_script == this)
        g_script = nullptr;
}

void Script::push(const Answer &a)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(a);
}

std::vector<Shown> Script::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

QStringList Script::texts() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const Shown &s : m_shown)
        out << s.text;
    return out;
}

void Script::clear()
{
    std::lock_guard lock(m_mutex);
    m_shown.clear();
    m_answers.clear();
}

Answer Script::next(const Shown &s)
{
    std::lock_guard lock(m_mutex);
    m_shown.push_back(s);
    if (m_answers.empty()) {
        // Unscripted: the first button of the box, or a cancelled file dialog.
        Answer a;
        a.button = NoButton;
        for (int b : {Ok, Yes, No, Cancel})
            if (s.buttons & b) {
                a.button = b;
                break;
            }
        return a;
    }
    Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

QString caption(Icon icon)
{
    switch (icon) {
    case Icon::Warning:
        return QStringLiteral("警告");
    case Icon::Error:
        return QStringLiteral("エラー");
    case Icon::Information:
        return QStringLiteral("情報");
    case Icon::Confirmation:
        return QStringLiteral("確認");
    }
    return {};
}

int message(Icon icon, const QString &text, Buttons buttons, QWidget *parent)
{
    Shown s;
    s.kind = Shown::Kind::Message;
    s.icon = icon;
    s.text = text;
    s.buttons = buttons;
    Answer a;
    if (scripted(s, a))
        return a.button;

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
    box.setText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    struct Def
    {
        int button;
        QMessageBox::StandardButton std;
        const char16_t *label;
    };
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
    return (buttons & Cancel) ? Cancel : (buttons & No) ? No : Ok;
}

namespace {

QString fileDialog(Shown::Kind kind, const QString &title, const QString &initial, const QString &filter,
                   QWidget *parent, int *filterIndex)
{
    Shown s;
    s.kind = kind;
    s.text = title;
    s.initial = initial;
    s.filter = filter;
    s.buttons = Ok | Cancel;
    Answer a;
    if (scripted(s, a))
        return a.button == Ok ? a.path : QString();

    QFileDialog dlg(parent ? parent : QApplication::activeWindow(), title);
    dlg.setOption(QFileDialog::DontUseNativeDialog, false);
    dlg.setLabelText(QFileDialog::Accept,
                     kind == Shown::Kind::SaveFile ? QStringLiteral("保存(&S)") : QStringLiteral("開く(&O)"));
    dlg.setLabelText(QFileDialog::Reject, QStringLiteral("キャンセル"));
    dlg.setLabelText(QFileDialog::LookIn, QStringLiteral("ファイルの場所:"));
    dlg.setLabelText(QFileDialog::FileName, QStringLiteral("ファイル名:"));
    dlg.setLabelText(QFileDialog::FileType, QStringLiteral("ファイルの種類:"));
    switch (kind) {
    case Shown::Kind::OpenFile:
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Shown::Kind::SaveFile:
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case Shown::Kind::Folder:
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case Shown::Kind::Message:
        break;
    }
    if (!filter.isEmpty()) {
        const QStringList filters = filter.split(QStringLiteral(";;"));
        dlg.setNameFilters(filters);
        if (filterIndex && *filterIndex >= 1 && *filterIndex <= filters.size())
            dlg.selectNameFilter(filters.at(*filterIndex - 1));
    }
    if (!initial.isEmpty()) {
        const QFileInfo fi(initial);
        if (fi.isDir())
            dlg.setDirectory(initial);
        else {
            dlg.setDirectory(fi.absolutePath());
            if (kind != Shown::Kind::Folder)
                dlg.selectFile(fi.fileName());
        }
    }
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    if (filterIndex && !filter.isEmpty())
        *filterIndex = int(filter.split(QStringLiteral(";;")).indexOf(dlg.selectedNameFilter())) + 1;
    return dlg.selectedFiles().constFirst();
}

} // namespace

QString openFile(const QString &title, const QString &initial, const QString &filter, QWidget *parent,
                 int *filterIndex)
{
    return fileDialog(Shown::Kind::OpenFile, title, initial, filter, parent, filterIndex);
}

QString saveFile(const QString &title, const QString &initial, const QString &filter, QWidget *parent,
                 int *filterIndex)
{
    return fileDialog(Shown::Kind::SaveFile, title, initial, filter, parent, filterIndex);
}

QString folder(const QString &title, const QString &initial, QWidget *parent)
{
    return fileDialog(Shown::Kind::Folder, title, initial, QString(), parent, nullptr);
}

} // namespace Dialogs
