// The main window's export command and its condition dialog, offscreen, through the dialog facade.
#include "ExportTestSupport.h"

#include "DesktopOpen.h"
#include "Dialogs.h"
#include "ExportCommand.h"
#include "ExportDlg.h"
#include "PeltoCmn.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPixmap>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

namespace {

struct CommandRun
{
    QStringList opened;
    std::vector<int> dialogKinds; // the kind the dialog was shown with
};

ExportCommandHooks hooks(CommandRun &run, int kind, QDate from, QDate to)
{
    ExportCommandHooks h;
    h.allJobsStopped = [] { return true; };
    h.runDialog = [&run, kind, from, to](TfrmExportDlg &dlg) {
        run.dialogKinds.push_back(dlg.fileType());
        dlg.setRange(from, to);
        dlg.setFileType(kind);
        return true;
    };
    return h;
}

// The main window's command to its end: the dialogs, the export on its worker, the outcome.
void RunExportCommand(QWidget *parent, TdmCmn &dm, QString &last, const ExportCommandHooks &h)
{
    TExportCommand command(dm, h, parent);
    command.execute(last);
    command.wait();
}

} // namespace

TEST(ExportDialog, FirstDayPullsTheLastDayAlongAndEnterMovesOn)
{
    TfrmExportDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("出力条件"));
    EXPECT_EQ(dlg.fromDate(), QDate::currentDate());
    EXPECT_EQ(dlg.toDate(), QDate::currentDate());
    dlg.setRange(QDate(2024, 3, 1), QDate(2024, 3, 5));
    dlg.dtpFrom->setDate(QDate(2024, 3, 9));
    EXPECT_EQ(dlg.toDate(), QDate(2024, 3, 9));
    dlg.dtpTo->setDate(QDate(2024, 3, 2));
    EXPECT_EQ(dlg.fromDate(), QDate(2024, 3, 9)) << "the last day never moves the first";
    EXPECT_EQ(dlg.toDate(), QDate(2024, 3, 2));
    EXPECT_EQ(dlg.rgpFileType[0]->text(), QStringLiteral("CSVファイル"));
    EXPECT_EQ(dlg.rgpFileType[1]->text(), QStringLiteral("エクセルファイル"));

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.dtpFrom->setFocus();
    QTest::keyClick(dlg.dtpFrom, Qt::Key_Return);
    EXPECT_TRUE(dlg.dtpTo->hasFocus() || dlg.dtpTo->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(dlg.isVisible()) << "Enter does not close the dialog";
    // PELTO_SHOTS_DIR=folder keeps a picture of the dialog.
    if (const QString shots = qEnvironmentVariable("PELTO_SHOTS_DIR"); !shots.isEmpty())
        dlg.grab().save(shots + QStringLiteral("/export_dialog.png"));
}

TEST_F(ExportTest, CommandIsRefusedWhileAJobRuns)
{
    Dialogs::Script script;
    QString last;
    bool dialogShown = false;
    ExportCommandHooks h;
    h.allJobsStopped = [] { return false; };
    h.runDialog = [&](TfrmExportDlg &) { return dialogShown = true; };
    RunExportCommand(nullptr, *m_dm, last, h);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(script.texts(),
              QStringList{QStringLiteral("実行中はファイル出力できません。停止してください。")});
}

TEST_F(ExportTest, CommandWritesCsvAndRemembersTheKind)
{
    CommandRun run;
    QString last;
    {
        // No kind stored: the dialog proposes the workbook; CSV is chosen, the name has no extension.
        Dialogs::Script script;
        script.answerPath(path(QStringLiteral("report")));
        script.answer(Dialogs::No);
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
        const std::vector<Dialogs::Shown> shown = script.shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, QStringLiteral("送信データを保存"));
        EXPECT_EQ(shown[0].initial, QStringLiteral("無題.csv"));
        EXPECT_EQ(shown[0].filter, QStringLiteral("ｶﾝﾏ区切りﾌｧｲﾙ (*.csv);;ｴｸｾﾙ ﾌｧｲﾙ (*.xls)"));
        EXPECT_EQ(shown[1].text, QStringLiteral("ファイル出力完了しました。ファイルを開きますか？"));
        EXPECT_EQ(shown[1].icon, Dialogs::Icon::Information);
        EXPECT_EQ(shown[1].buttons, Dialogs::Yes | Dialogs::No);
    }
    EXPECT_EQ(run.dialogKinds, std::vector<int>{1});
    EXPECT_EQ(readFile(path(QStringLiteral("report.csv"))).count("\r\n"),
              4); // header, 2 rows, 1 break inside
    EXPECT_EQ(ReadIniString(QStringLiteral("EXPORT"), QStringLiteral("EXP_FILE_TYPE")), QStringLiteral("0"));
    EXPECT_EQ(last, path(QStringLiteral("report")));

    {
        // The stored kind comes back; Yes opens the file; a ".txt" name is refused.
        DesktopOpen::Override opener([&](const QString &p) {
            run.opened << p;
            return true;
        });
        Dialogs::Script script;
        script.answerPath(path(QStringLiteral("again.csv")));
        script.answer(Dialogs::Yes);
        script.answerPath(path(QStringLiteral("notes.txt")));
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
        EXPECT_EQ(script.shown().at(0).initial, path(QStringLiteral("無題.csv")))
            << "in the folder used last";
        EXPECT_EQ(script.texts().last(), QStringLiteral("ファイル拡張子名( TXT )が不正です。"));
        EXPECT_EQ(script.shown().back().icon, Dialogs::Icon::Error);
    }
    EXPECT_EQ(run.dialogKinds, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(run.opened, QStringList{path(QStringLiteral("again.csv"))});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("notes.txt"))));
}

TEST_F(ExportTest, CommandMakesAWorkbookForAnXlsNameAndShowsItOnYes)
{
    REQUIRE_OFFICE();
    for (const int answer : {Dialogs::Yes, Dialogs::No}) {
        SCOPED_TRACE(answer == Dialogs::Yes ? "Yes" : "No");
        CommandRun run;
        QString last;
        DesktopOpen::Override opener([&](const QString &p) {
            run.opened << p;
            return true;
        });
        Dialogs::Script script;
        const QString file =
            path(answer == Dialogs::Yes ? QStringLiteral("yes.xls") : QStringLiteral("no.xls"));
        script.answerPath(file);
        script.answer(answer);
        // CSV in the condition dialog, ".xls" typed in the save dialog: a workbook.
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
        EXPECT_EQ(script.texts().last(), QStringLiteral("ファイル出力完了しました。ファイルを開きますか？"));
        EXPECT_EQ(readWorkbook(file).value(QLatin1String("rows")).toArray().size(), 4);
        EXPECT_EQ(run.opened, answer == Dialogs::Yes ? QStringList{file} : QStringList{});
        EXPECT_FALSE(officeRunningWith(Cmn::AppDataDir)) << "the hidden office never stays behind";
    }
}

TEST_F(ExportTest, CommandShowsDatabaseErrors)
{
    CommandRun run;
    QString last;
    m_dm->IBDatabase1.execute(QStringLiteral("drop table LOG_T"));
    Dialogs::Script script;
    script.answerPath(path(QStringLiteral("broken.csv")));
    RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_EQ(script.shown().back().icon, Dialogs::Icon::Error);
    EXPECT_TRUE(script.texts().last().contains(QStringLiteral("LOG_T")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("broken.csv"))));
}

TEST_F(ExportTest, ReadOnlyTargetIsRefusedByTheWindowAndTheTool)
{
    // Both kinds, first through the main window's command, then through peltosms-tool export: an
    // error naming the file, and the file as it was. The office is never needed for the refusal.
    const QString files[] = {path(QStringLiteral("kept.csv")), path(QStringLiteral("kept.xls"))};
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    for (const QString &file : files) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier export");
        f.close();
        ASSERT_TRUE(QFile::setPermissions(file, readOnly));
    }
    const auto message = [](const QString &file) -> QString {
        return QStringLiteral("ファイルに書き込めません。( ") + QDir::toNativeSeparators(file) +
               QStringLiteral(" )\n読み取り専用のファイルです。");
    };

    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        CommandRun run;
        QString last;
        Dialogs::Script script;
        script.answerPath(file);
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 1, Day, Day));
        ASSERT_EQ(script.shown().size(), 2u);
        EXPECT_EQ(script.shown().back().icon, Dialogs::Icon::Error);
        EXPECT_EQ(script.texts().last(), message(file));
    }

    m_dm.reset(); // the tool opens the database itself
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        QProcess p;
        p.start(QStringLiteral(PELTO_TOOL_PATH),
                {QStringLiteral("export"), QStringLiteral("--from"), QStringLiteral("2024/03/01"),
                 QStringLiteral("--to"), QStringLiteral("2024/03/01"), file, QStringLiteral("--db"),
                 Cmn::DbPath});
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed(), message(file));
    }
    for (const QString &file : files) {
        EXPECT_EQ(readFile(file), QByteArray("earlier export")) << file.toStdString();
        EXPECT_EQ(QFile::permissions(file) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions())
            << file.toStdString();
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("kept*")}, QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("kept.csv"), QStringLiteral("kept.xls")}));
}
