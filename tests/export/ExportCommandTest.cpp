// The main window's export command and its condition dialog, offscreen, through the dialog facade.
#include "ExportTestSupport.h"

#include "Cp932.h"
#include "DesktopOpen.h"
#include "Dialogs.h"
#include "DoNotSendList.h"
#include "ExportCommand.h"
#include "ExportDlg.h"
#include "ExportJob.h"
#include "HistorySearch.h"
#include "PeltoCmn.h"

#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QPixmap>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>

#include <optional>

namespace {

struct CommandRun
{
    // Every path the DesktopOpen override receives is appended here, so a test can tell that Yes
    // opened exactly the exported file and No opened nothing.
    QStringList opened;
    std::vector<int> dialogKinds; // the kind the dialog was shown with
};

// Builds hooks that always report every job as stopped. The condition dialog records the kind it
// first shows, then takes the given range and kind and is accepted. Recording before setFileType
// is why dialogKinds holds what the dialog proposed. For example, a first run with nothing stored
// records 1 (the workbook) even though 0 (CSV) is then chosen.
ExportCommandHooks hooks(CommandRun &run, int kind, QDate from, QDate to)
{
    ExportCommandHooks h;
    h.allJobsStopped = [] { return true; };
    // The lambda holds run by reference, so run must outlive every command that uses these hooks.
    h.runDialog = [&run, kind, from, to](TfrmExportDlg &dlg) {
        run.dialogKinds.push_back(dlg.fileType());
        dlg.setRange(from, to);
        dlg.setFileType(kind);
        // Returning true accepts the condition dialog, so the command goes on to its save dialog.
        return true;
    };
    return h;
}

// Lets events run until the condition holds or the time is up; returns the condition.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    // Events are processed in slices of at most 20 ms. done is checked once more after the loop,
    // so a condition that turns true just at the deadline still counts.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The main window's command to its end: the dialogs, the export on its worker, the outcome.
void RunExportCommand(QWidget *parent, TdmCmn &dm, QString &last, const ExportCommandHooks &h)
{
    // wait() blocks until the export started by execute has ended. The file and the completion or
    // error dialog are therefore in place for the assertions that follow.
    TExportCommand command(dm, h, parent);
    command.execute(last);
    command.wait();
}

} // namespace

// The first day pushes the last day forward when it passes it: a range of 3/1–3/5 with 3/9 as the
// first day becomes 3/9–3/9. Setting the last day to 3/2 leaves the first day at 3/9.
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
    // A date edit can hand focus to an inner child, so a focused descendant of dtpTo also counts.
    EXPECT_TRUE(dlg.dtpTo->hasFocus() || dlg.dtpTo->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(dlg.isVisible()) << "Enter does not close the dialog";
    // PELTO_SHOTS_DIR=folder keeps a picture of the dialog.
    if (const QString shots = qEnvironmentVariable("PELTO_SHOTS_DIR"); !shots.isEmpty())
        dlg.grab().save(shots + QStringLiteral("/export_dialog.png"));
}

// A false allJobsStopped refuses the command before the condition dialog. The refusal text is the
// only dialog shown.
TEST_F(ExportTest, CommandIsRefusedWhileAJobRuns)
{
    Dialogs::Script script;
    QString last;
    bool dialogShown = false;
    ExportCommandHooks h;
    h.allJobsStopped = [] { return false; };
    // The assignment yields true, so the dialog would be accepted had it been reached.
    h.runDialog = [&](TfrmExportDlg &) { return dialogShown = true; };
    RunExportCommand(nullptr, *m_dm, last, h);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(script.texts(),
              QStringList{QStringLiteral("実行中はファイル出力できません。停止してください。")});
}

// Covers two things. A name without an extension gets ".csv". The chosen kind is stored in the ini
// file and proposed by the next condition dialog.
TEST_F(ExportTest, CommandWritesCsvAndRemembersTheKind)
{
    CommandRun run;
    QString last;
    {
        // No kind stored: the dialog proposes the workbook; CSV is chosen, the name has no extension.
        Dialogs::Script script;
        script.answerPath(path(QStringLiteral("report")));
        // No to "open the file?" keeps the desktop opener out of the first block.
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
    // The CSV choice is written as "0" under EXPORT/EXP_FILE_TYPE.
    EXPECT_EQ(ReadIniString(QStringLiteral("EXPORT"), QStringLiteral("EXP_FILE_TYPE")), QStringLiteral("0"));
    // last keeps the path as typed, without the extension the export added.
    EXPECT_EQ(last, path(QStringLiteral("report")));

    {
        // The stored kind comes back; Yes opens the file; a ".txt" name is refused.
        DesktopOpen::Override opener([&](const QString &p) {
            run.opened << p;
            return true;
        });
        // The script's answers are used in order across both commands: again.csv and Yes go to the
        // first, notes.txt to the second.
        Dialogs::Script script;
        script.answerPath(path(QStringLiteral("again.csv")));
        script.answer(Dialogs::Yes);
        script.answerPath(path(QStringLiteral("notes.txt")));
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
        RunExportCommand(nullptr, *m_dm, last, hooks(run, 0, Day, Day));
        // The first save dialog of this block proposes the default name inside the folder of the
        // previous export.
        EXPECT_EQ(script.shown().at(0).initial, path(QStringLiteral("無題.csv")))
            << "in the folder used last";
        EXPECT_EQ(script.texts().last(), QStringLiteral("ファイル拡張子名( TXT )が不正です。"));
        EXPECT_EQ(script.shown().back().icon, Dialogs::Icon::Error);
    }
    // The second and third condition dialogs proposed the stored kind 0, not the workbook.
    EXPECT_EQ(run.dialogKinds, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(run.opened, QStringList{path(QStringLiteral("again.csv"))});
    // The refused ".txt" name leaves no file behind.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("notes.txt"))));
}

// Runs once per answer. The ".xls" extension typed in the save dialog outranks the CSV chosen in
// the condition dialog, and only Yes hands the file to the opener.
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

// Dropping LOG_T makes the export's query fail. The only dialogs are the save dialog and an error
// naming the table, and no file is created.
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
    // With every write bit cleared, the owner cannot write either.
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
        // Kind 1 is chosen for both names. The expected message is the same for CSV and workbook
        // and names the file in native separators.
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
        // The tool gets up to two minutes. It must exit with 1 and print exactly the window's
        // message on standard error.
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed(), message(file));
    }
    // After both routes the contents are unchanged and no write permission has been added back.
    for (const QString &file : files) {
        EXPECT_EQ(readFile(file), QByteArray("earlier export")) << file.toStdString();
        EXPECT_EQ(QFile::permissions(file) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions())
            << file.toStdString();
    }
    // Hidden files are listed too, so a leftover temporary next to either target would show up
    // here.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("kept*")}, QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("kept.csv"), QStringLiteral("kept.xls")}));
}

TEST_F(ExportTest, OtherWindowsAndASecondExportLeaveARunningExportWhole)
{
    // While the export reads, the do-not-send window and the history window run their statements
    // through the data module, and the operator starts the export once more.
    const QDate day(2024, 6, 1);
    // Thirty thousand sends on one day make the read last long enough for the progress hook to
    // fire while it runs.
    addSends(day, 30000, 100);
    CommandRun run;
    QString last;
    Dialogs::Script script;
    script.answerPath(path(QStringLiteral("whole.csv")));
    script.answer(Dialogs::No);
    ExportCommandHooks h = hooks(run, 0, day, day);
    TExportCommand *command = nullptr;
    int interfered = 0;
    // The counter makes only the first progress step interfere. Every later step returns at once.
    h.progress.step = [&](qint64) {
        if (interfered++)
            return;
        QStringList numbers;
        LoadDoNotSendList(*m_dm, numbers);
        SearchHistory(*m_dm, TSearchCondition{});
        QString second;
        // The second execute runs while the first export is still going. It must only show the
        // busy message, with no save dialog of its own.
        command->execute(second);
    };
    TExportCommand cmd(*m_dm, h);
    // The hook reaches the command through this pointer. It is set before execute, which is the
    // earliest point a step can fire.
    command = &cmd;
    bool finished = false;
    QObject::connect(&cmd, &TExportCommand::finished, &cmd, [&] { finished = true; });
    cmd.execute(last);
    // The test waits on the finished signal by running the event loop, for up to two minutes.
    ASSERT_TRUE(pumpUntil([&] { return finished; }, 120000));

    EXPECT_GT(interfered, 0);
    const QByteArray csv = readFile(path(QStringLiteral("whole.csv")));
    // The file has 30,001 line ends for 30,000 sends, and both its last row and the row numbered
    // 30000 are present.
    EXPECT_EQ(csv.count("\r\n"), 30001);
    EXPECT_TRUE(csv.endsWith(Cp932::fromUnicode(QStringLiteral("ご覧ください。0\"\r\n"))));
    EXPECT_TRUE(csv.contains("\r\n\"30000\",\""));
    // Exactly three dialogs appear: the first save dialog, the refusal of the second export, and
    // the completion question.
    EXPECT_EQ(script.texts(),
              (QStringList{
                  QStringLiteral("送信データを保存"),
                  QStringLiteral("データ出力中です。出力が終わるか中止してから、もう一度実行してください。"),
                  QStringLiteral("ファイル出力完了しました。ファイルを開きますか？")}));
}

TEST_F(ExportTest, CancelledExportsLeaveTheTargetAsItWas)
{
    const QDate day(2024, 6, 1);
    addSends(day, 30000, 100);
    for (const bool workbook : {false, true}) {
        SCOPED_TRACE(workbook ? "workbook" : "CSV");
        // A missing office skips the workbook case locally but fails the test when CI is set.
        if (workbook && !officeAvailable()) {
            if (!qEnvironmentVariableIsEmpty("CI"))
                ADD_FAILURE() << "LibreOffice Calc (soffice) or python3-uno is missing";
            continue;
        }
        const QString file = path(workbook ? QStringLiteral("kept.xls") : QStringLiteral("kept.csv"));
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export");
        old.close();
        // A workbook of 30,000 rows is more than an Excel 97-2003 sheet takes: 20,000 of them.
        TExportJob job;
        TExportJob::Request request;
        request.database = m_dm->IBDatabase1.params();
        request.path = file;
        request.kind = workbook ? SendLogExport::Kind::Excel : SendLogExport::Kind::Csv;
        request.first = request.last = day;
        if (workbook)
            m_dm->IBDatabase1.execute(QStringLiteral("delete from LOG_T where LOG_NO >= 20100"));
        std::vector<TExportJob::Outcome> outcomes;
        QObject::connect(&job, &TExportJob::finished, &job,
                         [&](const TExportJob::Outcome &o) { outcomes.push_back(o); });
        ASSERT_TRUE(job.start(request));
        // While the first job runs, a second start of the same job is refused.
        EXPECT_FALSE(job.start(request)) << "one export at a time";
        // Stopped while it reads the rows (CSV) or while the office works (workbook).
        ASSERT_TRUE(pumpUntil([&] { return job.maximum() >= 0 || !job.running(); }, 60000));
        job.cancel();
        job.wait();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].status, TExportJob::Status::Cancelled);
        EXPECT_EQ(readFile(file), QByteArray("earlier export"));
        // Only the target itself matches its name followed by anything. A cancelled export leaves
        // no partial or temporary file beside it.
        EXPECT_EQ(QDir(m_dir.path()).entryList({QFileInfo(file).fileName() + QLatin1Char('*')},
                                               QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(file).fileName()});
        EXPECT_FALSE(officeRunningWith(Cmn::AppDataDir)) << "the office ends with the export";
    }
}

TEST_F(ExportTest, YesWithoutAProgramForTheFileSaysWhereTheFileIs)
{
    // A desktop that knows no program for the file's type: no associations, no desktop
    // environment, no browser, and neither run-mailcap nor mimeopen finds one.
    const QString home = path(QStringLiteral("bare"));
    const QString bin = path(QStringLiteral("bare/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Both fallback openers are replaced by scripts that always exit 1.
    for (const char *tool : {"run-mailcap", "mimeopen"}) {
        QFile f(bin + QLatin1Char('/') + QLatin1String(tool));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 1\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QStringList names = {QStringLiteral("XDG_DATA_HOME"),
                               QStringLiteral("XDG_DATA_DIRS"),
                               QStringLiteral("XDG_CONFIG_HOME"),
                               QStringLiteral("XDG_CONFIG_DIRS"),
                               QStringLiteral("XDG_CURRENT_DESKTOP"),
                               QStringLiteral("DESKTOP_SESSION"),
                               QStringLiteral("DISPLAY"),
                               QStringLiteral("WAYLAND_DISPLAY"),
                               QStringLiteral("BROWSER"),
                               QStringLiteral("PATH")};
    // An optional value tells an unset variable from one set to an empty string, so restoring
    // brings back exactly what was there.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const QString &n : names) {
        const QByteArray key = n.toLatin1();
        saved.emplace_back(key, qEnvironmentVariableIsSet(key.constData())
                                    ? std::optional<QByteArray>(qgetenv(key.constData()))
                                    : std::nullopt);
    }
    // The guard restores the environment even when an ASSERT leaves the test early.
    const auto restore = qScopeGuard([&] {
        for (const auto &[key, value] : saved) {
            if (value)
                qputenv(key.constData(), *value);
            else
                qunsetenv(key.constData());
        }
    });
    for (const char *dir : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        qputenv(dir, QFile::encodeName(home));
    for (const char *unset : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(unset);
    qputenv("BROWSER", "false");
    // The fake tools' folder comes first in PATH, so they are found before any installed ones.
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");

    CommandRun run;
    QString last;
    Dialogs::Script script;
    const QString file = path(QStringLiteral("送信データ.csv"));
    script.answerPath(file);
    script.answer(Dialogs::Yes);
    TExportCommand command(*m_dm, hooks(run, 0, Day, Day));
    command.execute(last);
    command.wait();
    // The warning comes after wait() returns, at most DesktopOpen::ReportMs later. The test pumps
    // events until a third dialog, after the save dialog and the completion question, has been
    // shown.
    ASSERT_TRUE(pumpUntil([&] { return script.shown().size() >= 3; }, DesktopOpen::ReportMs + 5000));
    const Dialogs::Shown told = script.shown().back();
    EXPECT_EQ(told.icon, Dialogs::Icon::Warning);
    EXPECT_EQ(told.text, QStringLiteral("ファイルを開くプログラムが見つかりませんでした。\n"
                                        "ファイルは次の場所に出力しています。\n") +
                             QDir::toNativeSeparators(file));
    // Failing to open the file does not remove it.
    EXPECT_TRUE(QFile::exists(file));
}
