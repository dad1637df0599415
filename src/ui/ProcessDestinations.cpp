#include "ProcessDestinations.h"

#include "CsvImport.h"
#include "CsvSetForm.h"
#include "DestEntry.h"
#include "Dialogs.h"
#include "JobState.h"
#include "PeltoCmn.h"
#include "ProcessForm.h"
#include "SearchForm.h"
#include "TelAddForm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QLabel>
#include <QTableView>

namespace {

// How long the import reads lines before it lets the window run.
constexpr qint64 PumpIntervalMs = 20;

QPointer<TfrmSearch> SearchWindow;

QString undecodableText(qint64 lines)
{
    return QStringLiteral("Shift_JISとして読めない文字を含む行が") + QString::number(lines) +
           QStringLiteral("行ありました。読めない文字は「・」として取り込みました。");
}

void logLine(const QString &text)
{
    LogAlways(QStringLiteral("TfrmProcess.") + text);
}

// Refuses to close the window while it imports.
class CloseRefusal : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void ConnectDestinationCommands(TfrmProcess &window)
{
    TfrmProcess *w = &window;
    QObject::connect(w, &TfrmProcess::importRequested, w, [w] { ImportDestinations(*w); });
    QObject::connect(w, &TfrmProcess::entryRequested, w, [w] { EnterDestination(*w); });
    QObject::connect(w, &TfrmProcess::searchRequested, w, [w] { ShowSearchWindow(*w); });
}

void ImportDestinations(TfrmProcess &window)
{
    logLine(QStringLiteral("btnTelsFileInClick begin"));
    QPointer<TfrmProcess> w(&window);
    window.setImportStop(false);
    window.SetTelsButtonState(true);
    window.SetButtonState(false, true);
    auto idle = [w] {
        if (!w)
            return;
        w->SetTelsButtonState(false);
        w->SetButtonState(false, false);
    };

    int filter = window.lastImportFilter();
    const QString path = Dialogs::openFile(QString(), window.lastImportPath(), CsvImportText::FileFilter, &window,
                                           &filter);
    if (path.isEmpty()) {
        idle();
        logLine(QStringLiteral("btnTelsFileInClick end"));
        return;
    }
    window.setLastImport(path, filter);
    TCsvSource source;
    QString error;
    if (!source.load(path, &error)) {
        logLine(QStringLiteral("btnTelsFileInClick error. Message=") + error);
        Dialogs::error(error, &window);
        idle();
        return;
    }
    window.setModified(true);

    {
        TfrmCsvSet mapping(CsvColumnLabels(source.firstLine()), &window);
        if (mapping.exec() != QDialog::Accepted || !w) {
            idle();
            logLine(QStringLiteral("btnTelsFileInClick end"));
            return;
        }
    }
    const TCsvImportSettings settings = TCsvImportSettings::read();

    TDestModel &model = window.state().Dest;
    TDestModelTarget target(model);
    QProgressBar *progress = window.progressBar();
    window.lblStatus()->setText(CsvImportText::Status);
    progress->setRange(0, int(std::min<qsizetype>(source.lineCount(), std::numeric_limits<int>::max())));
    progress->setValue(0);
    progress->show();
    window.sgdMain()->setEnabled(false);
    CloseRefusal refusal;
    window.installEventFilter(&refusal);

    QElapsedTimer sincePump;
    sincePump.start();
    const TCsvImportResult r = ImportCsv(source, settings, target, [&](qint64 linesRead) {
        if (sincePump.elapsed() >= PumpIntervalMs) {
            target.flush();
            progress->setValue(int(std::min<qint64>(linesRead, progress->maximum())));
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            sincePump.restart();
        }
        return w && !w->importStop();
    });
    if (!w) // cannot happen while closing is refused; nothing of the window may be touched then
        return;
    window.removeEventFilter(&refusal);
    target.flush();

    window.sgdMain()->setEnabled(true);
    window.lblStatus()->setText(QString());
    progress->hide();
    progress->reset();
    window.refreshAfterListChange();
    idle();
    LogAlways(QStringLiteral("TfrmProcess.btnTelsFileInClick read=") + QString::number(r.read) +
              QStringLiteral(" imported=") + QString::number(r.imported) + QStringLiteral(" blank=") +
              QString::number(r.blank) + QStringLiteral(" duplicates=") + QString::number(r.duplicates) +
              QStringLiteral(" noNumber=") + QString::number(r.withoutNumber) +
              QStringLiteral(" unusableNumber=") + QString::number(r.unusableNumber) +
              QStringLiteral(" undecodable=") + QString::number(r.undecodable) +
              (r.stopped ? QStringLiteral(" stopped") : QString()));
    if (r.undecodable > 0)
        Dialogs::information(undecodableText(r.undecodable), &window);
    logLine(QStringLiteral("btnTelsFileInClick end"));
}

void EnterDestination(TfrmProcess &window)
{
    logLine(QStringLiteral("btnTelsNoInClick begin"));
    window.SetTelsButtonState(true);
    TfrmTelAdd dialog(&window);
    if (dialog.exec() != QDialog::Accepted) {
        window.SetTelsButtonState(false);
        window.SetButtonState(false, false);
        logLine(QStringLiteral("btnTelsNoInClick end"));
        return;
    }
    window.setModified(true);
    const QModelIndex current = window.sgdMain()->currentIndex();
    QString error;
    const int row = AddManualDestination(window.state().Dest, dialog.entry(), dialog.insertAtSelection(),
                                         current.isValid() ? current.row() : -1, &error);
    if (row < 0) {
        logLine(QStringLiteral("btnTelsNoInClick error. Message=") + error);
        Dialogs::error(error, &window);
    }
    window.refreshAfterListChange();
    logLine(QStringLiteral("btnTelsNoInClick end"));
}

TfrmSearch *CurrentSearchWindow()
{
    return SearchWindow.data();
}

void ShowSearchWindow(TfrmProcess &window)
{
    if (SearchWindow) {
        QWidget *frame = SearchWindow->parentWidget() ? SearchWindow->parentWidget() : SearchWindow.data();
        frame->show();
        frame->raise();
        SearchWindow->activateWindow();
        return;
    }
    TfrmProcess *w = &window;
    auto *search = new TfrmSearch(window.sgdMain(), [w] { w->showFirstPage(); });
    SearchWindow = search;
    QMdiArea *area = nullptr;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(window.parentWidget()))
        area = sub->mdiArea();
    QWidget *frame = search;
    if (area) {
        QMdiSubWindow *sub = area->addSubWindow(search);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->adjustSize();
        sub->move(0, 0);
        frame = sub;
    } else {
        // A window without the main window (tools, tests): the search is a window of its own.
        search->setParent(&window, Qt::Tool);
    }
    // Gone with the job window it searches.
    QObject::connect(w, &QObject::destroyed, frame, &QObject::deleteLater);
    frame->show();
}
