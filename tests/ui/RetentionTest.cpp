// Retention: the file purge, the deletion at exit and the manual deletion window, against a real
// database and real files with set last-write times.
#include "Retention.h"
#include "DeleteForm.h"
#include "Dialogs.h"
#include "UiTestSupport.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {

// Short helper for building QStrings from the UTF-8 literals used throughout this file.
QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// A file with the given last-write time (local "yyyy/MM/dd hh:mm:ss").
void writeFile(const QString &path, const char *written)
{
    // Creates the parent folder first, so nested paths such as "sub/inside_old.txt" can be written
    // in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
    ASSERT_TRUE(f.flush()); // a later write would move the time again
    // Parsed with the same format as Days(), both as local time, so a file stamped 14:59:00 is one
    // minute older than a Days("… 15:00:00") cutoff.
    ASSERT_TRUE(f.setFileTime(QDateTime::fromString(u(written), u("yyyy/MM/dd hh:mm:ss")),
                              QFileDevice::FileModificationTime));
    f.close();
}

QStringList filesIn(const QString &folder)
{
    // Hidden and System are included so ".hidden_old" shows up if it survives; folders are left
    // out, so "sub" never appears, and names are sorted for a stable comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class Retention : public UiDbTest
{
protected:
    // Each number gets one LOG_T row and one HISTORY row with the same DT_FROM, so remaining()
    // lists every surviving number twice.
    void addSendLog(int no, const char *from)
    {
        exec(u("insert into LOG_T (LOG_NO, DT_FROM, TEL_NO) values (") + QString::number(no) + u(", '") +
             u(from) + u("', '090')"));
        exec(u("insert into HISTORY (HIS_NO, DT_FROM, TITLE) values (") + QString::number(no) + u(", '") +
             u(from) + u("', 't')"));
    }
    QStringList remaining() const
    {
        // LOG_T numbers come first, then HISTORY numbers; with only number 2 kept in both tables
        // the result is {"2", "2"}.
        return rows(u("select LOG_NO from LOG_T order by LOG_NO")) +
               rows(u("select HIS_NO from HISTORY order by HIS_NO"));
    }
    // Queues the answers given with answer() and records each dialog shown, read back through
    // shown().
    Dialogs::Script m_dialogs;
};

TEST_F(Retention, PurgeLooksAtTheFolderOnlyAndDeletesWhatIsOlderThanTheCutoff)
{
    const QString dir = path(u("purge"));
    writeFile(dir + u("/old.txt"), "2024/03/02 14:59:00");
    writeFile(dir + u("/new.txt"), "2024/03/02 15:01:00");
    writeFile(dir + u("/.hidden_old"), "2024/01/01 00:00:00");
    writeFile(dir + u("/readonly_old.txt"), "2024/01/01 00:00:00");
    QFile::setPermissions(dir + u("/readonly_old.txt"), QFileDevice::ReadOwner);
    writeFile(dir + u("/sub/inside_old.txt"), "2024/01/01 00:00:00");
    QFile held(dir + u("/open_old.log")); // a log file still open for writing
    writeFile(held.fileName(), "2024/01/01 00:00:00");
    ASSERT_TRUE(held.open(QIODevice::Append));

    EXPECT_EQ(PurgeOldFiles(dir, Days("2024/03/02 15:00:00")), 5);
    // Only the file one minute past the cutoff is left; the hidden, read-only and still-open old
    // files are gone too.
    EXPECT_EQ(filesIn(dir), QStringList{u("new.txt")});
    // The file in the subfolder stays although it is old, because the purge does not descend into
    // subfolders.
    EXPECT_EQ(filesIn(dir + u("/sub")), QStringList{u("inside_old.txt")});
    // A folder that does not exist gives a count of 0.
    EXPECT_EQ(PurgeOldFiles(path(u("missing")), Days("2024/03/02 15:00:00")), 0);
}

TEST_F(Retention, ExitKeepsTheConfiguredDays)
{
    addSendLog(1, "2024/03/01 23:59:59");
    addSendLog(2, "2024/03/02 00:00:00");
    writeFile(Cmn::LogDir + u("/peltosms_20240302_14.txt"), "2024/03/02 14:59:00");
    writeFile(Cmn::LogDir + u("/peltosms_20240302_15.txt"), "2024/03/02 15:01:00");
    writeFile(Cmn::HistoryDir + u("/old.qjb"), "2024/03/02 14:59:00");

    RunRetentionAtExit(*m_dm, 0, Days("2024/06/10 15:00:00"), Cmn::LogDir, Cmn::HistoryDir);
    EXPECT_EQ(remaining().size(), 4); // 0 days: nothing is deleted
    // 100 days back from 2024/06/10 15:00: 29 days left in March after the 2nd, 30 in April, 31 in
    // May and 10 in June make 100, so the cutoff is 2024/03/02 15:00.
    EXPECT_DOUBLE_EQ(RetentionCutoff(Days("2024/06/10 15:00:00"), 100), Days("2024/03/02 15:00:00"));

    RunRetentionAtExit(*m_dm, 100, Days("2024/06/10 15:00:00"), Cmn::LogDir, Cmn::HistoryDir);
    // Rows go by day: 2024/03/02 00:00:00 is earlier than the 15:00 cutoff yet kept, while 03/01
    // 23:59:59 is deleted. Files go by exact time: the 14:59 log goes, the 15:01 one stays.
    EXPECT_EQ(remaining(), (QStringList{u("2"), u("2")}));
    EXPECT_EQ(filesIn(Cmn::LogDir), QStringList{u("peltosms_20240302_15.txt")});
    EXPECT_TRUE(filesIn(Cmn::HistoryDir).isEmpty());
}

TEST_F(Retention, ManualDeletionAsksAndDeletesBeforeTheChosenDay)
{
    addSendLog(1, "2023/06/09 23:59:59");
    addSendLog(2, "2023/06/10 00:00:00");
    writeFile(Cmn::LogDir + u("/before.txt"), "2023/06/09 23:59:00");
    writeFile(Cmn::HistoryDir + u("/after.qjb"), "2023/06/10 00:01:00");

    TfrmDelete form(*m_dm);
    EXPECT_EQ(form.windowTitle(), u("履歴データ削除"));
    // The window opens with the date one year before today.
    EXPECT_EQ(form.dtpTo()->date(), QDate::currentDate().addYears(-1));
    form.show();
    form.dtpTo()->setDate(QDate(2023, 6, 10));
    SaveShot(&form, QStringLiteral("delete"));

    m_dialogs.answer(Dialogs::No);
    form.btnOk()->click();
    EXPECT_EQ(remaining().size(), 4);

    m_dialogs.answer(Dialogs::Yes);
    QTest::keyClick(&form, Qt::Key_Escape); // Esc presses "削除", which asks first
    // Everything before 2023/06/10 goes: the 06/09 23:59:59 rows and before.txt are deleted, while
    // the 06/10 00:00:00 rows and after.qjb stay.
    EXPECT_EQ(remaining(), (QStringList{u("2"), u("2")}));
    EXPECT_TRUE(filesIn(Cmn::LogDir).isEmpty());
    EXPECT_EQ(filesIn(Cmn::HistoryDir), QStringList{u("after.qjb")});
    EXPECT_TRUE(form.isVisible()); // the window stays open

    // The confirmation, a second dialog and the completion notice; only the first and third are
    // checked here.
    ASSERT_EQ(m_dialogs.shown().size(), 3u);
    EXPECT_EQ(m_dialogs.shown()[0].text, u("指定された期間の履歴データを削除してもよろしいですか？"));
    EXPECT_EQ(m_dialogs.shown()[0].buttons, Dialogs::Yes | Dialogs::No);
    EXPECT_EQ(m_dialogs.shown()[2].text, u("履歴データを削除しました。"));
    EXPECT_EQ(m_dialogs.shown()[2].icon, Dialogs::Icon::Information);

    form.btnClose()->click();
    EXPECT_FALSE(form.isVisible());
    // Closing writes its handler name to the application log.
    EXPECT_TRUE(logText().contains(u("TfrmDelete.btnCloseClick")));
}

} // namespace
