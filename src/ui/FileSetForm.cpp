/*
 * Runs the storage-folder dialog: an edit with the folder, a browse button, and OK and Cancel.
 * Cmn::DataDir fills the edit; OK checks that the folder exists and stores it in the ini file and
 * in Cmn::DataDir. If a folder was already configured and a different one is chosen, OK first asks
 * for a restart, copies the log and history files into the new folder, sets Cmn::RestartNeeded and
 * emits restartRequested. m_allowClose gates both closeEvent and done, so a refused OK does not
 * close the window.
 */
#include "FileSetForm.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString Caption = QStringLiteral("履歴保存先設定");
const QString LabelFolder = QStringLiteral("履歴保存先");
const QString ButtonBrowse = QStringLiteral("参照...");
const QString ButtonCancel = QStringLiteral("ｷｬﾝｾﾙ");
const QString Explanation = QStringLiteral("履歴とログファイルの保存先を指定してください。デフォルトのままで"
                                           "よろしければそのままOKボタンを押してください。");
const QString BrowseTitle = QStringLiteral("フォルダの指定");
const QString MsgFolderMissing = QStringLiteral("指定されたフォルダが見つかりません。");
const QString MsgRestart = QStringLiteral("この変更には再起動が必要です。\r\n"
                                          "履歴ファイルを新しい保存先へコピー後、当ソフトを再起動します。\r\n"
                                          "処理完了するまでそのまま待ってください。");
} // namespace

TfrmFileSet::TfrmFileSet(bool firstRun, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(Caption);
    setObjectName(QStringLiteral("frmFileSet"));
    // No close button in the title bar. The fixed-size hint, together with SetFixedSize below,
    // keeps the size at the layout's.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    setModal(true);

    auto *label = new QLabel(LabelFolder, this);
    m_edtFileDir = new QLineEdit(this);
    m_edtFileDir->setObjectName(QStringLiteral("edtFileDir"));
    m_edtFileDir->setMinimumWidth(360);
    m_btnHistoryPath = new QPushButton(ButtonBrowse, this);
    m_btnHistoryPath->setObjectName(QStringLiteral("btnHistoryPath"));
    m_lblExplanation = new QLabel(Explanation, this);
    m_lblExplanation->setWordWrap(true);
    m_lblExplanation->setVisible(firstRun);
    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    m_btnOk->setDefault(true);
    m_btnCancel = new QPushButton(ButtonCancel, this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_edtFileDir, 1);
    row->addWidget(m_btnHistoryPath);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_lblExplanation);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_btnHistoryPath, &QPushButton::clicked, this, &TfrmFileSet::btnHistoryPathClick);
    connect(m_btnOk, &QPushButton::clicked, this, &TfrmFileSet::btnOkClick);
    connect(m_btnCancel, &QPushButton::clicked, this, [this] {
        // Set before reject, because done() refuses while the flag is false.
        m_allowClose = true;
        reject();
    });
    // The folder is shown from the start, also when the window is driven without being shown.
    m_edtFileDir->setText(QDir::toNativeSeparators(Cmn::DataDir));
    m_edtFileDir->setToolTip(QDir::toNativeSeparators(Cmn::DataDir));
}

bool TfrmFileSet::explanationVisible() const
{
    return !m_lblExplanation->isHidden();
}

void TfrmFileSet::showEvent(QShowEvent *event)
{
    // Each showing starts closable and shows Cmn::DataDir again, dropping text left from an
    // earlier showing.
    m_allowClose = true;
    m_edtFileDir->setText(QDir::toNativeSeparators(Cmn::DataDir));
    m_edtFileDir->setToolTip(QDir::toNativeSeparators(Cmn::DataDir));
    QDialog::showEvent(event);
}

void TfrmFileSet::btnHistoryPathClick()
{
    // A folder that no longer exists is not passed to the folder dialog as its start.
    const QString start = QDir(Cmn::DataDir).exists() ? Cmn::DataDir : QString();
    const QString chosen = Dialogs::folder(BrowseTitle, start, this);
    if (!chosen.isEmpty())
        m_edtFileDir->setText(QDir::toNativeSeparators(chosen));
}

void TfrmFileSet::copyFolderFiles(const QString &from, const QString &to)
{
    // Creates every missing level of to. It does nothing when to already exists.
    QDir().mkpath(to);
    // Only plain files directly in from, hidden and system files included. Subfolders are not
    // copied.
    const QFileInfoList files =
        QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &fi : files) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        // QFile::copy does not overwrite an existing file, so the old file is removed first.
        QFile::remove(target);
        // A failed file is logged and the loop goes on with the rest.
        if (!QFile::copy(fi.absoluteFilePath(), target))
            LogAlways(QStringLiteral("TfrmFileSet.btnOkClick copy error. Message=") + fi.absoluteFilePath());
    }
}

void TfrmFileSet::btnOkClick()
{
    // Cleared until the end of a successful OK, so any refusal below leaves done() and closeEvent
    // refusing. Cancel sets it back.
    m_allowClose = false;
    // The edit shows native separators; the stored folder and the comparison below use forward
    // slashes.
    const QString folder = QDir::fromNativeSeparators(m_edtFileDir->text());
    if (folder.isEmpty() || !QDir(folder).exists()) {
        Dialogs::warning(MsgFolderMissing, this);
        return;
    }
    const QString current = Cmn::Ini ? Cmn::Ini->read(IniKeys::FileDir) : QString();
    bool moved = false;
    // The ini value is empty on the first start, so nothing is copied and no restart is asked for.
    // The folder is only stored. Choosing the folder already in use also skips the copy.
    if (!current.isEmpty() && folder != Cmn::DataDir) {
        if (Dialogs::confirm(MsgRestart, Dialogs::Ok | Dialogs::Cancel, this) != Dialogs::Ok)
            return;
        // Copied before the new folder is recorded. Cmn::LogDir and Cmn::HistoryDir still name the
        // old folders at this point.
        copyFolderFiles(Cmn::LogDir, folder + QStringLiteral("/log"));
        copyFolderFiles(Cmn::HistoryDir, folder + QStringLiteral("/history"));
        Cmn::RestartNeeded = true;
        moved = true;
    }
    WriteIniString(IniKeys::FileDir.section, IniKeys::FileDir.key, folder);
    Cmn::DataDir = folder;
    m_allowClose = true;
    // Emitted before accept, so receivers see it while the window is still open.
    if (moved)
        emit restartRequested();
    accept();
}

void TfrmFileSet::closeEvent(QCloseEvent *event)
{
    if (m_allowClose)
        event->accept();
    else
        event->ignore();
}

void TfrmFileSet::done(int r)
{
    // Esc and the title bar end up here too; a refused OK keeps the window open.
    if (!m_allowClose)
        return;
    QDialog::done(r);
}

bool ShowFirstRunFileSet()
{
    // No parent, so the window stands on its own at the first start. The true argument shows the
    // explanation line.
    TfrmFileSet form(true);
    return form.exec() == QDialog::Accepted;
}
