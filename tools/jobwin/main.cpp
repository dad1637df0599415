// A job window without the main window: opens a job file (or a new job), and either shows it, saves
// it back, or takes pictures of its pages and of the schedule dialog.
//   jobwin [--lines N] [--save OUT] [--shots DIR] [FILE]
#include "DateTimeUtil.h"
#include "DialogWidgets.h"
#include "Dialogs.h"
#include "JobHost.h"
#include "JobState.h"
#include "LineImages.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"
#include "ScheduleSetForm.h"
#include "StreamErrors.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

// Plays the main window's part as the job window's host. It reports a fixed line count and never a
// busy line, and acts only on the save request; the other notifications do nothing.
class Host : public TJobHost
{
public:
    // Returned by lineCount; main sets it from --lines before the window is built.
    int lines = 0;
    int lineCount() const override { return lines; }
    bool anyLineBusy() const override { return false; }
    // Asks for a path when saving as, when the window has no file yet, or when its path is empty.
    // An empty path from the dialog saves nothing. GetPeltoTelData copies the window's fields into
    // the job before SaveProcessFile writes it. An EJobError is shown as an error dialog instead
    // of leaving the host.
    void saveJobWindow(TfrmProcess *window, bool saveAs) override
    {
        QString path = window->filePath();
        if (saveAs || !window->hasFile() || path.isEmpty())
            path = Dialogs::saveFile(QStringLiteral("名前を付けて保存"), path,
                                     QStringLiteral("ジョブファイル (*.qjb)"), window);
        if (path.isEmpty())
            return;
        try {
            window->GetPeltoTelData();
            window->SaveProcessFile(path);
        } catch (const EJobError &e) {
            Dialogs::error(e.Message(), window);
        }
    }
    void setSaveCommandEnabled(bool) override {}
    void jobWindowClosed(TfrmProcess *) override {}
};

// Renders the widget and saves the image at path, reporting the outcome on standard error either
// way; main folds the result into its exit code.
bool grab(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Saving needs no display.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--save") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform has to be chosen before QApplication is constructed, which is why the
    // scan above reads argv directly instead of waiting for the parser; an explicit
    // QT_QPA_PLATFORM is left as it is.
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A job window without the main window."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("lines"), QStringLiteral("Configured lines."), QStringLiteral("N"),
                      QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("save"), QStringLiteral("Save the job to OUT and end."), QStringLiteral("OUT")});
    parser.addOption({QStringLiteral("shots"), QStringLiteral("Save pictures of the pages in DIR and end."),
                      QStringLiteral("DIR")});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Job file (.qjb); a new job without it."));
    parser.process(app);
    Dialogs::installWidgets();

    // Images are looked up relative to the executable: three folders up, then resources/img.
    Cmn::ImgDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../../resources/img/");
    Cmn::ImgLineIdle.load(Cmn::ImgDir + Cmn::ImgIdleFile);
    Cmn::ImgLineReady.load(Cmn::ImgDir + Cmn::ImgReadyFile);
    Cmn::ImgLineSending.load(Cmn::ImgDir + Cmn::ImgSendingFile);
    // The limit times get fixed values here; parseTime's result is dereferenced unchecked, so
    // these literals have to parse.
    Cmn::LimitStartTime = *DateTimeUtil::parseTime(QStringLiteral("09:00:00"));
    Cmn::LimitEndTime = *DateTimeUtil::parseTime(QStringLiteral("21:00:00"));

    Host host;
    host.lines = parser.value(QStringLiteral("lines")).toInt();
    // value(0) is an empty string when no FILE was given, which selects a new job and the current
    // time as its stamp.
    const QString path = parser.positionalArguments().value(0);
    std::unique_ptr<TPeltoTelObject> job;
    try {
        // A load failure ends the program with status 1 before any window exists.
        job = path.isEmpty() ? std::make_unique<TPeltoTelObject>() : TPeltoTelObject::Load(path);
    } catch (const EJobError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // A file keeps its own creation stamp, so that an unchanged job saves back as it was read.
    const double stamp = path.isEmpty() ? DateTimeUtil::now() : job->FileNameDt;
    TfrmProcess *w = TfrmProcess::Construct(&host, path, stamp, std::move(job), 1);
    w->SetPeltoTelData();
    w->showFirstPage();
    w->setFilePath(path);
    // Cleared after the fill from the job, so that the fill itself does not leave the window
    // marked as changed.
    w->setModified(false);
    w->SetTelsButtonState(false);
    w->show();

    // The same two steps as Host::saveJobWindow, to the --save path and without a dialog; the
    // program ends without entering the event loop.
    if (parser.isSet(QStringLiteral("save"))) {
        try {
            w->GetPeltoTelData();
            w->SaveProcessFile(parser.value(QStringLiteral("save")));
        } catch (const EJobError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        delete w;
        return 0;
    }
    // Each of the four pages in the tab widget named pgcMain is made current and given
    // processEvents before the grab, so it is laid out and painted. grab runs before the && so
    // that every picture is still taken after a failure, and any failure makes the exit code 1.
    if (parser.isSet(QStringLiteral("shots"))) {
        const QDir dir(parser.value(QStringLiteral("shots")));
        QDir().mkpath(dir.path());
        auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("pgcMain"));
        const char *names[4] = {"1-destinations.png", "2-settings.png", "3-lines.png", "4-totals.png"};
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
            ok = grab(w, dir.filePath(QLatin1String(names[i]))) && ok;
        }
        // Shows the second page with the first schedule row selected, then opens the schedule
        // dialog filled from that row.
        tabs->setCurrentIndex(1);
        w->sgdSchedule()->selectRow(0);
        auto *dialog = new TfrmScheduleSet(w); // freed with the window
        const TScheduleModel &s = w->state().Schedule;
        // Only a row with a date fills the dialog; its calendar is then limited to five days,
        // starting at the row's date.
        if (s.rowHasDate(0)) {
            dialog->setFromRow(
                s.cellText(0, TScheduleModel::ColDate), s.cellText(0, TScheduleModel::ColStart),
                s.cellText(0, TScheduleModel::ColLunch), s.cellText(0, TScheduleModel::ColEnd));
            const QDate first =
                QDate::fromString(s.cellText(0, TScheduleModel::ColDate), QStringLiteral("yyyy/MM/dd"));
            dialog->calendar()->setRange(first, first.addDays(4));
        }
        dialog->show();
        QCoreApplication::processEvents();
        ok = grab(dialog, dir.filePath(QStringLiteral("5-schedule-dialog.png"))) && ok;
        delete w;
        return ok ? 0 : 1;
    }
    // In normal mode the event loop ends once the window object is destroyed.
    QObject::connect(w, &QObject::destroyed, &app, &QCoreApplication::quit);
    return app.exec();
}
