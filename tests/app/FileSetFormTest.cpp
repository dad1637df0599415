/*
 * Tests the storage-folder dialog against a temporary settings file and a scripted dialog layer.
 * The cases are the first-run form, refusal of a missing folder, the confirmed move that copies
 * log and history files and asks for a restart, the unchanged folder, and browsing. Each test
 * starts with the data folder at a temporary "old" folder holding log and history subfolders, and
 * an empty "new" folder as the move target.
 */
#include "FileSetForm.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "WidgetTestApp.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FileSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        // Cmn::Ini points at this fixture's settings file, so the form reads and writes it.
        // TearDown clears the pointer before m_ini is destroyed.
        m_ini = std::make_unique<TIniFile>(m_tmp.filePath(QStringLiteral("peltosms.ini")));
        Cmn::Ini = m_ini.get();
        Cmn::DataDir = m_tmp.filePath(QStringLiteral("old"));
        Cmn::LogDir = Cmn::DataDir + QStringLiteral("/log");
        Cmn::HistoryDir = Cmn::DataDir + QStringLiteral("/history");
        Cmn::RestartNeeded = false;
        QDir().mkpath(Cmn::LogDir);
        QDir().mkpath(Cmn::HistoryDir);
        QDir().mkpath(m_tmp.filePath(QStringLiteral("new")));
    }
    void TearDown() override { Cmn::Ini = nullptr; }

    static void touch(const QString &path)
    {
        QFile f(path);
        // A failed open ends only this helper, since ASSERT in a void function returns from it,
        // not from the test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    QTemporaryDir m_tmp;
    std::unique_ptr<TIniFile> m_ini;
    // Records every box the form shows and supplies the scripted answers and folder choices.
    Dialogs::Script m_dialogs;
};

TEST_F(FileSet, FirstRunFormWritesTheProposedFolderWithoutCopying)
{
    TfrmFileSet form(true);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("履歴保存先設定"));
    EXPECT_TRUE(form.explanationVisible());
    EXPECT_EQ(form.btnCancel()->text(), QStringLiteral("ｷｬﾝｾﾙ"));
    EXPECT_EQ(form.btnHistoryPath()->text(), QStringLiteral("参照..."));
    // The edit shows native separators, so both sides are compared with forward slashes.
    EXPECT_EQ(QDir::fromNativeSeparators(form.edtFileDir()->text()), Cmn::DataDir);
    touch(Cmn::LogDir + QStringLiteral("/peltosms_20240101_09.txt"));

    // The proposed folder is the current one, so OK writes it without copying the log file touched
    // above and without showing any box.
    form.btnOkClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(m_ini->read(IniKeys::FileDir), m_tmp.filePath(QStringLiteral("old")));
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_FALSE(Cmn::RestartNeeded);
    EXPECT_FALSE(TfrmFileSet(false).explanationVisible());
}

TEST_F(FileSet, MissingFolderIsRefusedAndTheWindowStays)
{
    TfrmFileSet form(true);
    form.show();
    form.edtFileDir()->setText(m_tmp.filePath(QStringLiteral("nowhere")));
    form.btnOk()->click();
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("指定されたフォルダが見つかりません。")});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(m_ini->read(IniKeys::FileDir), QString());
    form.reject(); // after a refused OK only OK or the cancel button close the window
    EXPECT_TRUE(form.isVisible());
    form.btnCancel()->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(FileSet, MovingTheFolderAsksCopiesAndAsksForARestart)
{
    m_ini->write(IniKeys::FileDir, Cmn::DataDir);
    touch(Cmn::LogDir + QStringLiteral("/peltosms_20240101_09.txt"));
    touch(Cmn::HistoryDir + QStringLiteral("/案内_20240101.qjb"));
    const QString target = m_tmp.filePath(QStringLiteral("new"));

    TfrmFileSet form(false);
    QSignalSpy restart(&form, &TfrmFileSet::restartRequested);
    form.edtFileDir()->setText(target);
    // The first OK is declined at the restart question, so nothing is written or copied.
    m_dialogs.answer(Dialogs::Cancel);
    form.btnOkClick();
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text, QStringLiteral("この変更には再起動が必要です。\r\n履歴ファイルを新し"
                                                        "い保存先へコピー後、当ソフトを再起動します。\r\n"
                                                        "処理完了するまでそのまま待ってください。"));
    EXPECT_EQ(m_dialogs.shown()[0].buttons, Dialogs::Ok | Dialogs::Cancel);
    EXPECT_EQ(m_ini->read(IniKeys::FileDir), m_tmp.filePath(QStringLiteral("old"))); // nothing written
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/log")));

    m_dialogs.answer(Dialogs::Ok);
    // Answered OK this time: both subfolders' files are copied into the target and the originals
    // stay. The setting, Cmn::DataDir, the restart flag and one restartRequested signal follow.
    form.btnOkClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/log/peltosms_20240101_09.txt")));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/history/案内_20240101.qjb")));
    EXPECT_TRUE(QFile::exists(Cmn::LogDir + QStringLiteral("/peltosms_20240101_09.txt"))); // old files stay
    EXPECT_EQ(m_ini->read(IniKeys::FileDir), target);
    EXPECT_EQ(Cmn::DataDir, target);
    EXPECT_TRUE(Cmn::RestartNeeded);
    EXPECT_EQ(restart.count(), 1);
}

TEST_F(FileSet, SameFolderAgainNeedsNoConfirmation)
{
    // The setting already equals the proposed folder, so OK asks nothing and requests no restart.
    m_ini->write(IniKeys::FileDir, Cmn::DataDir);
    TfrmFileSet form(false);
    QSignalSpy restart(&form, &TfrmFileSet::restartRequested);
    form.btnOkClick();
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_EQ(restart.count(), 0);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(Cmn::RestartNeeded);
}

TEST_F(FileSet, BrowseStartsAtTheCurrentFolder)
{
    TfrmFileSet form(true);
    // The folder the scripted browse returns; the recorded box also shows where browsing started.
    m_dialogs.answerPath(m_tmp.filePath(QStringLiteral("new")));
    form.btnHistoryPath()->click();
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].kind, Dialogs::Shown::Kind::Folder);
    EXPECT_EQ(m_dialogs.shown()[0].text, QStringLiteral("フォルダの指定"));
    EXPECT_EQ(m_dialogs.shown()[0].initial, Cmn::DataDir);
    EXPECT_EQ(QDir::fromNativeSeparators(form.edtFileDir()->text()), m_tmp.filePath(QStringLiteral("new")));
}

} // namespace
