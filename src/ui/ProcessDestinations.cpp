#include "ProcessDestinations.h"

#include "CsvImport.h"
#include "CsvSetForm.h"
#include "DateTimeUtil.h"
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
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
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

namespace SummaryText {
const QString Finished = QStringLiteral("インポートが終了しました。");
const QString Stopped = QStringLiteral("インポートを中止しました。中止までに読み込んだ行の結果です。");
const QString Read = QStringLiteral("読み込んだ行：%1行");
const QString ReadWithHeader = QStringLiteral("読み込んだ行：%1行（1行目の項目名を含む）");
const QString Imported = QStringLiteral("取り込んだ送信先：%1件");
const QString Unusable = QStringLiteral("　うち送信できない電話番号：%1件");
const QString Skipped = QStringLiteral("取り込まなかった行：");
const QString Blank = QStringLiteral("　空行：%1行");
const QString Duplicates = QStringLiteral("　重複TEL：%1行");
const QString NoNumber = QStringLiteral("　送信先番号の値がない行：%1行");
} // namespace SummaryText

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

QString ImportSummaryText(const TCsvImportResult &r)
{
    using namespace SummaryText;
    auto count = [](qint64 n) { return DateTimeUtil::formatCount(n); };
    QStringList lines{r.stopped ? Stopped : Finished,
                      (r.header ? ReadWithHeader : Read).arg(count(r.read)),
                      Imported.arg(count(r.imported)),
                      Unusable.arg(count(r.unusableNumber)),
                      Skipped,
                      Blank.arg(count(r.blank)),
                      Duplicates.arg(count(r.duplicates)),
                      NoNumber.arg(count(r.withoutNumber))};
    if (r.undecodable > 0)
        lines << undecodableText(r.undecodable);
    return lines.join(QStringLiteral("\r\n"));
}

void ConnectDestinationCommands(TfrmProcess &window)
{
    // The address, the last column shown, takes the width the others leave.
    window.sgdMain()->horizontalHeader()->setStretchLastSection(true);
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
        TfrmCsvSet mapping(source, &window);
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
        // The clock is read every 64 lines only.
        if ((linesRead & 63) == 0 && sincePump.elapsed() >= PumpIntervalMs) {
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
    Dialogs::information(ImportSummaryText(r), &window);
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
        SearchWindow->show();
        SearchWindow->raise();
        SearchWindow->activateWindow();
        return;
    }
    TfrmProcess *w = &window;
    auto *search = new TfrmSearch(window.sgdMain(), [w] { w->showFirstPage(); });
    SearchWindow = search;
    // A window of its own that stays above the main window: as a child window of the main
    // window's area it would be maximised with a maximised job window and hide the grid.
    QMdiArea *area = nullptr;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(window.parentWidget()))
        area = sub->mdiArea();
    QWidget *owner = area ? area->window() : &window;
    search->setParent(owner, Qt::Tool);
    // Gone with the job window it searches.
    QObject::connect(w, &QObject::destroyed, search, &QObject::deleteLater);
    search->show();
    if (area) { // placed once its size (with the frame) is known
        const QPoint topRight = area->viewport()->mapToGlobal(area->viewport()->rect().topRight());
        search->move(topRight.x() - search->frameGeometry().width() + 1, topRight.y());
    }
}
