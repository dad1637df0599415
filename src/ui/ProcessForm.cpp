/*
 * Runs one job window: four tabbed pages over the job's TJobRun and a bottom bar with "開始", "停止"
 * and "閉じる", whose commands go to the attached send engine or, without one, straight to the run's
 * state. The window keeps no job data of its own; the pages are handed references into m_run's
 * state, and TProcessRunBinding ties the run back to the window. The order matters: Construct
 * builds the window and connects the destination commands; attachEngine comes before the first
 * show, because the first showEvent locates the MDI area and wires the line buttons to the engine
 * only if one is set. Closing goes through ConfirmClose, or CloseAtTermination when unattended,
 * and destruction tears down the tabs, the binding and then the run.
 */
#include "ProcessForm.h"

#include "CallTypeForm.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "JobHost.h"
#include "JobState.h"
#include "LineImages.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "ProcessDestinationPage.h"
#include "ProcessDestinations.h"
#include "ProcessLook.h"
#include "ProcessRunBinding.h"
#include "ProcessSettingsPage.h"
#include "ProcessTotalsPage.h"
#include "ScheduleSetForm.h"
#include "SendEngine.h"
#include "StreamErrors.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <limits>

using namespace ProcessLook;

namespace {

const QString CaptionPrefix = QStringLiteral("送信処理 ");
const QString PageDestinations = QStringLiteral("電話番号設定");
const QString PageSettings = QStringLiteral("運用条件");
const QString PageLines = QStringLiteral("回線情報");
const QString PageTotals = QStringLiteral("集計情報");
const QString TextStart = QStringLiteral("開始");
const QString TextStop = QStringLiteral("停止");
const QString TextClose = QStringLiteral("閉じる");
const QString StatusLoading = QStringLiteral("読込中...");
const QString AskDeleteAll = QStringLiteral("一覧表のデータ全てを削除していいですか？");
const QString AskDeleteRows = QStringLiteral("一覧表で選択されている行を削除していいですか？");
const QString AskSave = QStringLiteral("変更を保存しますか？");
const QString MsgRunning = QStringLiteral("実行中です。停止してください。");

} // namespace

// ---------------------------------------------------------------------------------------------
// TfrmProcess: creation

TfrmProcess *TfrmProcess::Construct(TJobHost *host, const QString &path, double fileNameDt,
                                    std::unique_ptr<TPeltoTelObject> job, int frmId, QWidget *parent)
{
    LogAlways(QStringLiteral("TfrmProcess.Construct FfrmID=") + QString::number(frmId) +
              QStringLiteral(" FileNameDt=") + DateTimeUtil::format(DateTimeUtil::PatDateTime, fileNameDt));
    // The constructor is private, so this is the only way to get a window, and the destination
    // commands are connected only once the window is fully built.
    auto *form = new TfrmProcess(host, path, fileNameDt, std::move(job), frmId, parent);
    ConnectDestinationCommands(*form);
    LogAlways(QStringLiteral("TfrmProcess.Construct end"));
    return form;
}

TfrmProcess::TfrmProcess(TJobHost *host, const QString &path, double fileNameDt,
                         std::unique_ptr<TPeltoTelObject> job, int frmId, QWidget *parent)
    : QWidget(parent)
    , m_host(host)
    , m_run(std::make_unique<Engine::TJobRun>(frmId, std::move(job)))
    , m_frmId(frmId)
{
    // The job has already been moved into the run, so FileNameDt and the path are set through
    // m_run rather than on the parameter.
    m_run->job().FileNameDt = fileNameDt;
    m_run->setFilePath(path);

    Trace trace(QStringLiteral("FormCreate"));
    setObjectName(QStringLiteral("frmProcess") + QString::number(frmId));
    // An accepted close deletes the window, which runs the destructor that writes the import
    // memory to the ini file and tells the host.
    setAttribute(Qt::WA_DeleteOnClose);
    setCaptionFromPath(path);
    setGeometry(0, 0, 800, 590);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pgcMain"));
    TJobState &st = m_run->state();
    // Each page gets references into the run's state (destinations, schedule), so what the pages
    // edit is the run's data itself.
    m_pageDestinations = new TProcessDestinationPage(st.Dest, this);
    m_tabs->addTab(m_pageDestinations, PageDestinations);
    m_pageSettings = new TProcessSettingsPage(st.Schedule, st.Dest, this);
    m_tabs->addTab(m_pageSettings, PageSettings);
    m_pageLines = new TProcessLinesPage(this);
    m_tabs->addTab(m_pageLines, PageLines);
    m_pageTotals = new TProcessTotalsPage(this);
    m_tabs->addTab(m_pageTotals, PageTotals);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(createBottomBar());

    connect(m_pageDestinations, &TProcessDestinationPage::deleteAllClicked, this,
            &TfrmProcess::btnTelsAllDelClick);
    connect(m_pageDestinations, &TProcessDestinationPage::deleteRowsClicked, this,
            &TfrmProcess::btnTelsDelClick);
    connect(m_pageDestinations, &TProcessDestinationPage::entryClicked, this, &TfrmProcess::entryRequested);
    connect(m_pageDestinations, &TProcessDestinationPage::importClicked, this, &TfrmProcess::importRequested);
    connect(m_pageDestinations, &TProcessDestinationPage::searchClicked, this, &TfrmProcess::searchRequested);
    // The flag is what the running import reads between lines; the signal is emitted for any other
    // listener.
    connect(m_pageDestinations, &TProcessDestinationPage::abortClicked, this, [this] {
        m_importStop = true;
        emit importStopRequested();
    });
    // Any edit on the settings page marks the run modified; the flag is cleared again at the end
    // of construction.
    connect(m_pageSettings, &TProcessSettingsPage::edited, this, [this] { m_run->setModified(true); });
    connect(&st.Totals, &TJobTotals::changed, this, &TfrmProcess::showTotals);

    showFirstPage();
    m_lblStatus->clear();
    m_pageDestinations->showCount(0);
    // The stored filter index falls back to 1 when the ini value does not parse as an integer.
    m_lastImportPath = ReadIniString(IniKeys::TelCsvFileLastPath.section, IniKeys::TelCsvFileLastPath.key,
                                     IniKeys::TelCsvFileLastPath.defaultValue);
    m_lastImportFilter =
        parseIniInt(ReadIniString(IniKeys::TelCsvFilterIndex.section, IniKeys::TelCsvFilterIndex.key,
                                  IniKeys::TelCsvFilterIndex.defaultValue))
            .value_or(1);
    SetTelsButtonState(false);
    m_run->state().Totals.ClearTotalTab(GetTelCount());
    ChangeModeTabs(true);
    if (m_host)
        m_host->setSaveCommandEnabled(true);
    // Cleared only after every page has been set up, so setting up the controls does not leave a
    // new window marked modified.
    m_run->setModified(false);
    // Created after the pages exist because the binding works on the window as well as on the run.
    m_binding = new TProcessRunBinding(*this, *m_run);
    // Idle state: "開始" is enabled only if the host reports lines and the list has destinations.
    SetButtonState(false, false);
}

TfrmProcess::~TfrmProcess()
{
    Trace trace(QStringLiteral("FormDestroy"));
    // The pages (their grids) go before the run's models.
    delete m_tabs;
    m_tabs = nullptr;
    // The file dialog's last path and filter are persisted here, once per window, when it is
    // destroyed.
    WriteIniString(IniKeys::TelCsvFileLastPath.section, IniKeys::TelCsvFileLastPath.key, m_lastImportPath);
    WriteIniString(IniKeys::TelCsvFilterIndex.section, IniKeys::TelCsvFilterIndex.key,
                   QString::number(m_lastImportFilter));
    // The engine drops this job before the binding and the run it points to are deleted.
    if (m_engine)
        m_engine->removeJob(m_frmId);
    delete m_binding; // before the run it binds
    m_binding = nullptr;
    // The save command stays enabled only if the MDI area still holds a subwindow other than this
    // window's own; m_mdiArea is a QPointer, so a destroyed area counts as none remaining.
    if (m_host) {
        bool othersRemain = false;
        if (m_mdiArea) {
            for (QMdiSubWindow *sub : m_mdiArea->subWindowList())
                if (static_cast<QWidget *>(sub) != m_subWindow)
                    othersRemain = true;
        }
        m_host->setSaveCommandEnabled(othersRemain);
        m_host->jobWindowClosed(this);
    }
}

QWidget *TfrmProcess::createBottomBar()
{
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    m_lblStatus = new QLabel(bar);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setMinimumWidth(160);
    layout->addWidget(m_lblStatus);
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName(QStringLiteral("pbProgress"));
    m_progress->setVisible(false);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress, 1);
    layout->addStretch();
    m_btnStart = new QPushButton(TextStart, bar);
    m_btnStart->setObjectName(QStringLiteral("btnStart"));
    m_btnStop = new QPushButton(TextStop, bar);
    m_btnStop->setObjectName(QStringLiteral("btnStop"));
    m_btnClose = new QPushButton(TextClose, bar);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton *b : {m_btnStart, m_btnStop, m_btnClose}) {
        b->setFixedSize(90, 30);
        layout->addWidget(b);
    }
    // The engine is called only when attached, but startRequested is emitted either way.
    connect(m_btnStart, &QPushButton::clicked, this, [this] {
        if (m_engine)
            btnStartClick();
        emit startRequested();
    });
    connect(m_btnStop, &QPushButton::clicked, this, [this] {
        logLine(QStringLiteral("btnAllStopClick"));
        if (m_engine)
            btnAllStopClick();
        emit stopRequested();
    });
    connect(m_btnClose, &QPushButton::clicked, this, &TfrmProcess::btnCloseClick);
    return bar;
}

void TfrmProcess::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Everything below runs on the first show only.
    if (m_framesBuilt)
        return;
    Trace trace(QStringLiteral("FormShow"));
    m_framesBuilt = true;
    // Walks up the parents, remembering the nearest QMdiSubWindow and stopping at the first
    // QMdiArea; both stay null when the window is not inside an MDI area.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QMdiArea *>(w)) {
            m_mdiArea = area;
            break;
        }
        if (qobject_cast<QMdiSubWindow *>(w))
            m_subWindow = w;
    }
    // The destination list is editable only while the job is not running.
    m_pageDestinations->setEditable(!isRunning());
    buildFrames();
}

void TfrmProcess::buildFrames()
{
    // No host gives zero lines, and a negative count is clamped, e.g. -1 becomes 0, which makes
    // the lines page show its "no line" label.
    const int count = m_host ? std::max(m_host->lineCount(), 0) : 0;
    m_run->state().Lines.resize(count);
    m_pageLines->buildFrames(count);
    // With an engine the line buttons are forwarded to it with this window's id; without one they
    // act on the run's line state directly.
    if (m_engine) {
        connect(m_pageLines, &TProcessLinesPage::enableClicked, this,
                [this](int line) { m_engine->btnWaitClick(m_frmId, line); });
        connect(m_pageLines, &TProcessLinesPage::stopClicked, this,
                [this](int line) { m_engine->btnStopClick(m_frmId, line); });
    } else {
        connect(m_pageLines, &TProcessLinesPage::enableClicked, &m_run->state().Lines,
                &TJobLines::enableLine);
        connect(m_pageLines, &TProcessLinesPage::stopClicked, this,
                [this](int line) { m_run->state().Lines.SetChanelStopStatus(line, false); });
    }
    // Every lineChanged from the state repaints only that line's frame.
    connect(&m_run->state().Lines, &TJobLines::lineChanged, this,
            [this](int i) { m_pageLines->showLine(i, m_run->state().Lines.line(i)); });
    if (m_engine) {
        m_engine->buildFrames(m_frmId); // lines used by another window start paused here
        return;
    }
    // Without an engine every line starts enabled.
    for (int i = 0; i < count; ++i)
        m_run->state().Lines.enableLine(i);
}

void TfrmProcess::attachEngine(Engine::TSendEngine *engine)
{
    m_engine = engine;
    if (engine)
        engine->setJob(m_frmId, m_run.get());
}

void TfrmProcess::btnStartClick()
{
    if (m_engine)
        m_engine->btnStartClick(m_frmId); // refusals and errors are told through the run's view
}

void TfrmProcess::btnAllStopClick()
{
    if (m_engine)
        m_engine->StopJob(m_frmId);
}

TPeltoTelObject &TfrmProcess::job()
{
    return m_run->job();
}

TJobState &TfrmProcess::state()
{
    return m_run->state();
}

QString TfrmProcess::filePath() const
{
    return m_run->FilePath();
}

void TfrmProcess::setFilePath(const QString &path)
{
    m_run->setFilePath(path);
}

bool TfrmProcess::modified() const
{
    return m_run->Modified();
}

void TfrmProcess::setModified(bool on)
{
    m_run->setModified(on);
}

bool TfrmProcess::isRunning() const
{
    // Running is simply the run not being stopped.
    return !m_run->JobStopped();
}

void TfrmProcess::showPage(Engine::JobPage page)
{
    // Settings selects the settings page; any other page value selects the first tab.
    m_tabs->setCurrentWidget(page == Engine::JobPage::Settings ? m_pageSettings : m_tabs->widget(0));
}

TfraChanel *TfrmProcess::frame(int line) const
{
    return m_pageLines->frame(line);
}

QTableView *TfrmProcess::sgdMain() const
{
    return m_pageDestinations->sgdMain();
}

QTableView *TfrmProcess::sgdSchedule() const
{
    return m_pageSettings->sgdSchedule();
}

QPlainTextEdit *TfrmProcess::memMessage() const
{
    return m_pageSettings->memMessage();
}

QLabel *TfrmProcess::lblCharCount() const
{
    return m_pageSettings->lblCharCount();
}

// ---------------------------------------------------------------------------------------------
// Simple accessors and states

double TfrmProcess::FileNameDt() const
{
    return m_run->job().FileNameDt;
}

QString TfrmProcess::titleText() const
{
    return m_pageSettings->titleText();
}

void TfrmProcess::showFirstPage()
{
    m_tabs->setCurrentIndex(0);
}

int TfrmProcess::GetTelCount() const
{
    return m_run->state().Dest.GetTelCount();
}

int TfrmProcess::GetLastOrdNo() const
{
    return m_run->state().Dest.GetLastOrdNo();
}

void TfrmProcess::setCaptionFromPath(const QString &path)
{
    // Only the file name, not its folder, follows the prefix; a new job without a path shows the
    // prefix alone.
    setWindowTitle(CaptionPrefix + (path.isEmpty() ? QString() : QFileInfo(path).fileName()));
}

void TfrmProcess::showTotals()
{
    m_pageTotals->showTotals(m_run->state().Totals);
}

void TfrmProcess::ChangeModeTabs(bool editable)
{
    Trace trace(QStringLiteral("ChangeModeTabs"));
    m_pageSettings->setEditable(editable);
    m_pageDestinations->setEditable(editable);
}

void TfrmProcess::SetTelsButtonState(bool busy)
{
    m_pageDestinations->SetTelsButtonState(busy, GetTelCount() > 0);
}

// Three states: busy disables all three buttons; running leaves only "停止"; idle enables "停止" and
// "閉じる", and "開始" only with lines and destinations, e.g. 2 lines and 0 destinations leaves it
// disabled.
void TfrmProcess::SetButtonState(bool running, bool busy)
{
    if (busy) {
        m_btnStart->setEnabled(false);
        m_btnStop->setEnabled(false);
        m_btnClose->setEnabled(false);
    } else if (running) {
        m_btnStart->setEnabled(false);
        m_btnStop->setEnabled(true);
        m_btnClose->setEnabled(false);
    } else {
        const bool lines = m_host && m_host->lineCount() > 0;
        m_btnStart->setEnabled(lines && GetTelCount() > 0);
        m_btnStop->setEnabled(true);
        m_btnClose->setEnabled(true);
    }
}

void TfrmProcess::processEvents()
{
    // Lets the window repaint and react, e.g. to "閉じる", while a long copy runs; ConfirmClose
    // refuses while m_loading is set.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// ---------------------------------------------------------------------------------------------
// Destination list

void TfrmProcess::refreshAfterListChange()
{
    // The totals are cleared for the new count before they are recounted from the list, then the
    // buttons follow the new count.
    m_pageDestinations->showCount(GetTelCount());
    m_run->state().Totals.ClearTotalTab(GetTelCount());
    {
        Trace trace(QStringLiteral("UpdateTotalCount"));
        m_run->state().Totals.UpdateTotalCount(m_run->state().Dest);
    }
    SetTelsButtonState(false);
    SetButtonState(false, false);
}

void TfrmProcess::btnTelsAllDelClick()
{
    // Only Ok deletes; Cancel or dismissing the box leaves the list and the modified flag as they
    // were.
    if (Dialogs::message(Dialogs::Icon::Warning, AskDeleteAll, Dialogs::Ok | Dialogs::Cancel, this) !=
        Dialogs::Ok)
        return;
    m_run->setModified(true);
    m_run->state().Dest.deleteAll();
    refreshAfterListChange();
}

void TfrmProcess::btnTelsDelClick()
{
    if (Dialogs::message(Dialogs::Icon::Warning, AskDeleteRows, Dialogs::Ok | Dialogs::Cancel, this) !=
        Dialogs::Ok)
        return;
    m_run->setModified(true);
    // The rows from the top to the bottom of the selection are deleted as one range; the selection
    // is cleared because those rows are gone.
    const auto [top, bottom] = selectedRange(sgdMain());
    m_run->state().Dest.deleteRows(top, bottom);
    sgdMain()->clearSelection();
    refreshAfterListChange();
}

// ---------------------------------------------------------------------------------------------
// Message

// ---------------------------------------------------------------------------------------------
// Schedule

// ---------------------------------------------------------------------------------------------
// Document <-> window

void TfrmProcess::collectSettings()
{
    m_pageSettings->collectSettings(m_run->state().Settings);
}

void TfrmProcess::GetPeltoTelData()
{
    m_run->GetPeltoTelData();
}

void TfrmProcess::SetPeltoTelData()
{
    Trace trace(QStringLiteral("SetPeltoTelData"));
    m_loading = true;
    SetButtonState(false, true);
    m_lblStatus->setText(StatusLoading);
    // The range is the job's row count plus 3: e.g. Count() 10 gives 0..13; the bar starts at 1,
    // follows each reported row count plus one, and is set to 13 once the controls are filled.
    m_progress->setRange(0, m_run->job().Count() + 3);
    m_progress->setValue(0);
    m_progress->setVisible(true);
    // Runs on every exit, including an exception from the copy, so the label, bar, loading flag
    // and buttons are always restored.
    const auto finish = qScopeGuard([this] {
        m_lblStatus->clear();
        m_progress->setVisible(false);
        m_progress->reset();
        m_loading = false;
        SetButtonState(false, false);
    });
    m_progress->setValue(1);
    // The per-row copy sees the settings as they were loaded; the controls take them below.
    m_run->SetPeltoTelData([this](int done) {
        m_progress->setValue(done + 1);
        processEvents();
    });
    m_pageSettings->showSettings(m_run->state().Settings);
    // The count panel shows the job's TelCount as loaded.
    m_pageDestinations->showCount(m_run->job().TelCount);
    m_progress->setValue(m_run->job().Count() + 3);
}

void TfrmProcess::SaveProcessFile(const QString &path)
{
    m_run->SaveProcessFile(path);
}

QString TfrmProcess::GetHistoryFileName() const
{
    return m_run->GetHistoryFileName();
}

void TfrmProcess::CopyToHistory()
{
    m_run->CopyToHistory();
}

// ---------------------------------------------------------------------------------------------
// Closing

QString TfrmProcess::RecoveryCopyName(const QString &jobFile, int frmId, const QDateTime &at)
{
    // The stamp is the given time as yyyyMMdd_HHmmss, shared by both name forms.
    const QString stamp = at.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (jobFile.isEmpty())
        return Cmn::DataDir + QStringLiteral("/Form") +
               QStringLiteral("%1").arg(frmId, 2, 10, QLatin1Char('0')) + QStringLiteral(".recovered-") +
               stamp + QStringLiteral(".qjb");
    const QFileInfo info(jobFile);
    // completeBaseName drops only the last suffix, e.g. "a.b.qjb" keeps "a.b".
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".recovered-") +
           stamp + QStringLiteral(".qjb");
}

bool TfrmProcess::CloseAtTermination()
{
    // While rows are being copied the window refuses, and this is the only case that returns
    // false.
    if (m_loading || m_run->copying())
        return false; // in the middle of copying rows; the request comes back
    if (isRunning() && m_engine) {
        // as "停止" does: the sends in flight are finished and the results saved into the file
        LogAlways(QStringLiteral("TfrmProcess.FormCloseQuery stopping the run to end"));
        btnAllStopClick();
    }
    // An unmodified job closes without writing anything.
    if (!modified())
        return true;
    // Nobody is asked, and the job file is not changed without the operator: the window's state
    // goes to a copy beside it. A journal of recovered results stays where it is for the next open.
    const QString copy = RecoveryCopyName(filePath(), m_frmId, QDateTime::currentDateTime());
    QString written;
    try {
        GetPeltoTelData();
        // The copy beside the job file is tried first, then one in the data folder; the first save
        // that succeeds ends the loop, and an EJobError from one target is logged before the next
        // is tried.
        for (const QString &target :
             {copy, RecoveryCopyName(QString(), m_frmId, QDateTime::currentDateTime())}) {
            try {
                m_run->job().SaveToFile(target);
                written = target;
                break;
            } catch (const EJobError &e) {
                LogAlways(QStringLiteral("TfrmProcess.FormClose error. Message=") + e.Message());
            }
        }
    } catch (const std::exception &e) {
        LogAlways(QStringLiteral("TfrmProcess.FormClose error. Message=") + QString::fromUtf8(e.what()));
    }
    if (written.isEmpty())
        LogAlways(QStringLiteral("TfrmProcess.FormClose unsaved changes lost. File=") + filePath());
    else
        LogAlways(QStringLiteral("TfrmProcess.FormClose unsaved changes kept in ") + written +
                  QStringLiteral(" File=") + filePath());
    // Past the copying check the window always closes, even when no copy could be written.
    return true;
}

bool TfrmProcess::ConfirmClose()
{
    // When nobody can answer a dialog, the termination path is taken and nothing is asked.
    if (Dialogs::unattended())
        return CloseAtTermination();
    if (m_loading || m_run->copying())
        return false;
    if (isRunning()) {
        Dialogs::warning(MsgRunning, this);
        return false;
    }
    bool allowed = true;
    if (modified()) {
        // Yes saves through the host, and the close is allowed only if that save cleared the
        // modified flag; No closes with the changes dropped; Cancel or any other answer keeps the
        // window open.
        const int answer = Dialogs::confirm(AskSave, Dialogs::Yes | Dialogs::No | Dialogs::Cancel, this);
        if (answer == Dialogs::Yes) {
            if (m_host)
                m_host->saveJobWindow(this, false);
            allowed = !modified();
        } else if (answer != Dialogs::No) {
            allowed = false;
        }
    }
    // Checked after the save question: any line the host reports busy still keeps the window open.
    if (m_host && m_host->anyLineBusy()) {
        Dialogs::warning(MsgRunning, this);
        allowed = false;
    }
    return allowed;
}

void TfrmProcess::closeEvent(QCloseEvent *event)
{
    logLine(QStringLiteral("FormCloseQuery begin"));
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    logLine(QStringLiteral("FormClose"));
    event->accept();
}

void TfrmProcess::btnCloseClick()
{
    logLine(QStringLiteral("btnCloseClick"));
    // Inside an MDI area the enclosing subwindow is closed; otherwise the widget itself.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}
