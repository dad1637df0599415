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
#include "ProcessDestinations.h"
#include "ProcessRunBinding.h"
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

namespace {

const QString CaptionPrefix = QStringLiteral("送信処理 ");
const QString PageDestinations = QStringLiteral("電話番号設定");
const QString PageSettings = QStringLiteral("運用条件");
const QString PageLines = QStringLiteral("回線情報");
const QString PageTotals = QStringLiteral("集計情報");

const QString TextAllDelete = QStringLiteral("全削除");
const QString TextRowDelete = QStringLiteral("行削除");
const QString TextEntry = QStringLiteral("入力...");
const QString TextImport = QStringLiteral("ｲﾝﾎﾟｰﾄ...");
const QString TextAbort = QStringLiteral("中止");
const QString TextSearch = QStringLiteral("検索");
const QString TextEdit = QStringLiteral("編集");
const QString TextCount = QStringLiteral("件数");
const QString TextStart = QStringLiteral("開始");
const QString TextStop = QStringLiteral("停止");
const QString TextClose = QStringLiteral("閉じる");

const QString TextTitle = QStringLiteral("タイトル");
const QString TextSendTime = QStringLiteral("送信時間");
const QString TextContent = QStringLiteral("送信内容");
const QString TextLimit = QStringLiteral("送信制限");
const QString TextTitleNote = QStringLiteral("※履歴検索用です。");
const QString TextAtOnce = QStringLiteral("すぐに開始");
const QString TextBySchedule = QStringLiteral("下表の時間帯");
const QString TextScheduleEdit = QStringLiteral("追加・編集...");
const QString TextPerLine = QStringLiteral("1日/回線あたり");
const QString TextLimitNote = QStringLiteral("※但し開始/停止ごとに件数はリセットされます。");
const QString TextMessageNote1 =
    QStringLiteral("※キャリア・回線を問わず送信できる最大文字数は７０です。（改行も１文字です）");
const QString TextMessageNote2 =
    QStringLiteral("※キャリア・回線の上限文字数を超えている場合はエラーとなり送信に失敗します。");
const QString TextMessageNote3 =
    QStringLiteral("※文字数超過のエラーは当ソフトで判定できないのでスマホ本体で確認してください。");
const QString TextCharCount = QStringLiteral("文字数：");
const QString TextTags = QStringLiteral("タグ挿入");
const QString TextTagName = QStringLiteral("←名前");
const QString TextTagZip = QStringLiteral("←郵便");
const QString TextTagAddress = QStringLiteral("←住所");
const QString TagName = QStringLiteral("<#名前#>");
const QString TagZip = QStringLiteral("<#郵便番号#>");
const QString TagAddress = QStringLiteral("<#住所#>");

const QString TextNoLine = QStringLiteral("使用可能な回線がありません。");
const QString TextLinePrefix = QStringLiteral("ﾁｬﾈﾙ");
const QString TextProcess = QStringLiteral("処理：");
const QString TextResult = QStringLiteral("結果：");
const QString TextEnable = QStringLiteral("有効");
const QString TextPause = QStringLiteral("中断");

const QString TextStartTime = QStringLiteral("開始時間");
const QString TextNowTime = QStringLiteral("現在時間");
const QString TextStopTime = QStringLiteral("停止時間");
const QString TextKind = QStringLiteral("区分");
const QString TextSent = QStringLiteral("送信済");
const QString TextSuccess = QStringLiteral("送信成功");
const QString TextFailure = QStringLiteral("送信失敗");
const QString TextDoNotSend = QStringLiteral("禁止番号");
const QString TextUnsent = QStringLiteral("未送信");
const QString TextTotal = QStringLiteral("合計");

const QString StatusLoading = QStringLiteral("読込中...");

const QString AskDeleteAll = QStringLiteral("一覧表のデータ全てを削除していいですか？");
const QString AskDeleteRows = QStringLiteral("一覧表で選択されている行を削除していいですか？");
const QString AskScheduleDeleteAll = QStringLiteral("一覧表のスケジュールを全て削除していいですか？");
const QString AskScheduleDeleteRows =
    QStringLiteral("一覧表で選択されているスケジュールを削除していいですか？");
const QString AskSave = QStringLiteral("変更を保存しますか？");
const QString MsgRunning = QStringLiteral("実行中です。停止してください。");

constexpr int MessageLimit = 70;
const QColor SkyBlue(166, 202, 240);
const QColor Grey(128, 128, 128);
const QColor InfoTip(255, 255, 225);
const QColor EditDown(255, 180, 0);
const QColor Sunday(255, 170, 153);
const QColor Saturday(200, 245, 131);
const QColor Maroon(128, 0, 0);
const QColor EnabledBlue(0, 0, 255);

void logLine(const QString &text)
{
    LogAlways(QStringLiteral("TfrmProcess.") + text);
}

// Log lines "TfrmProcess.<name> begin" / " end" around a scope.
class Trace
{
public:
    explicit Trace(QString name)
        : m_name(std::move(name))
    {
        logLine(m_name + QStringLiteral(" begin"));
    }
    ~Trace() { logLine(m_name + QStringLiteral(" end")); }

private:
    QString m_name;
};

void setBackground(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setTextColour(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

QLabel *panel(const QString &text, QWidget *parent, Qt::Alignment align = Qt::AlignCenter)
{
    auto *l = new QLabel(text, parent);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAlignment(align);
    l->setMinimumHeight(22);
    return l;
}

// Cells of the schedule grid: centred, weekday colours.
class ScheduleDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() == TScheduleModel::ColWeekday) {
            const QString day = index.data().toString();
            if (day == GetWeekName(1))
                painter->fillRect(option.rect, Sunday);
            else if (day == GetWeekName(7))
                painter->fillRect(option.rect, Saturday);
        }
        QStyleOptionViewItem o = option;
        o.displayAlignment = Qt::AlignCenter;
        QStyledItemDelegate::paint(painter, o, index);
    }
};

// In-place editing of the destination grid: a value the column cannot hold is refused at the edit.
class DestDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *line = qobject_cast<QLineEdit *>(editor);
        if (!line) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        const QString error = TDestModel::checkCell(index.column(), line->text());
        if (!error.isEmpty()) {
            // The message takes the focus from the editor, which commits once more: say it once.
            if (m_warning)
                return;
            m_warning = true;
            Dialogs::warning(error, editor->window());
            m_warning = false;
            return;
        }
        model->setData(index, line->text(), Qt::EditRole);
    }

private:
    mutable bool m_warning = false;
};

std::pair<int, int> selectedRange(QTableView *view)
{
    const QItemSelectionModel *sel = view->selectionModel();
    int top = std::numeric_limits<int>::max();
    int bottom = -1;
    for (const QItemSelectionRange &r : sel->selection()) {
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
    }
    if (bottom < 0) {
        const int cur = sel->currentIndex().isValid() ? sel->currentIndex().row() : 0;
        return {cur, cur};
    }
    return {top, bottom};
}

QPixmap lineImage(TLineView::Image image)
{
    const QImage &img = image == TLineView::Image::Ready     ? Cmn::ImgLineReady
                        : image == TLineView::Image::Sending ? Cmn::ImgLineSending
                                                             : Cmn::ImgLineIdle;
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TfraChanel

TfraChanel::TfraChanel(int line, QWidget *parent)
    : QGroupBox(TextLinePrefix + QString::number(line + 1), parent)
    , m_line(line)
    , m_imgTel(new QLabel(this))
    , m_lblStatus(new QLabel(this))
    , m_lblCommand(new QLabel(this))
    , m_lblResult(new QLabel(this))
    , m_btnWait(new QPushButton(TextEnable, this))
    , m_btnStop(new QPushButton(TextPause, this))
{
    setObjectName(QStringLiteral("fraChanel") + QString::number(line));
    setFixedSize(FrameWidth, FrameHeight);
    m_imgTel->setGeometry(8, 20, 40, 40);
    m_imgTel->setAlignment(Qt::AlignCenter);
    m_lblStatus->setGeometry(56, 18, 120, 18);
    auto *process = new QLabel(TextProcess, this);
    process->setGeometry(56, 38, 40, 18);
    m_lblCommand->setGeometry(96, 38, 180, 18);
    auto *result = new QLabel(TextResult, this);
    result->setGeometry(56, 58, 40, 18);
    m_lblResult->setGeometry(96, 58, 180, 18);
    m_btnWait->setGeometry(288, 18, 72, 28);
    m_btnStop->setGeometry(288, 50, 72, 28);
    for (QPushButton *b : {m_btnWait, m_btnStop})
        b->setCheckable(true);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_btnWait);
    group->addButton(m_btnStop);
    m_btnWait->setChecked(true);
    connect(m_btnWait, &QPushButton::clicked, this, [this] { emit enableClicked(m_line); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { emit stopClicked(m_line); });
}

void TfraChanel::showLine(const TLineView &v)
{
    m_imgTel->setPixmap(lineImage(v.Img));
    m_lblStatus->setText(v.Status);
    setTextColour(m_lblStatus, v.StatusUsedElsewhere ? Maroon : palette().color(QPalette::WindowText));
    m_lblCommand->setText(v.Command);
    m_lblResult->setText(v.Result);
    (v.Enabled ? m_btnWait : m_btnStop)->setChecked(true);
    setTextColour(m_btnWait, v.EnabledCaptionBlue ? EnabledBlue : palette().color(QPalette::ButtonText));
}

// ---------------------------------------------------------------------------------------------
// TfrmProcess: creation

TfrmProcess *TfrmProcess::Construct(TJobHost *host, const QString &path, double fileNameDt,
                                    std::unique_ptr<TPeltoTelObject> job, int frmId, QWidget *parent)
{
    LogAlways(QStringLiteral("TfrmProcess.Construct FfrmID=") + QString::number(frmId) +
              QStringLiteral(" FileNameDt=") + DateTimeUtil::format(DateTimeUtil::PatDateTime, fileNameDt));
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
    m_run->job().FileNameDt = fileNameDt;
    m_run->setFilePath(path);

    Trace trace(QStringLiteral("FormCreate"));
    setObjectName(QStringLiteral("frmProcess") + QString::number(frmId));
    setAttribute(Qt::WA_DeleteOnClose);
    setCaptionFromPath(path);
    setGeometry(0, 0, 800, 590);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pgcMain"));
    m_tabs->addTab(createDestinationPage(), PageDestinations);
    m_pageSettings = createSettingsPage();
    m_tabs->addTab(m_pageSettings, PageSettings);
    m_tabs->addTab(createLinesPage(), PageLines);
    m_tabs->addTab(createTotalsPage(), PageTotals);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(createBottomBar());

    showFirstPage();
    m_edtTitle->clear();
    m_cbxHasCount->setChecked(true);
    applyLimitEnabling();
    for (const TEndCountElement &e : EndCountTable)
        m_cbxCountKind->addItem(e.Name, int(e.Kind));
    m_cbxCountKind->setCurrentIndex(0);
    m_edtCount->setValue(TPeltoTelObject::DefaultBasicCount);
    m_lblStatus->clear();
    m_rbAtOnce->setChecked(true);
    applyScheduleChoice();
    m_memMessage->clear();
    showCount(0);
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
    m_run->setModified(false);
    m_binding = new TProcessRunBinding(*this, *m_run);
    SetButtonState(false, false);
}

TfrmProcess::~TfrmProcess()
{
    Trace trace(QStringLiteral("FormDestroy"));
    // The grids let go of the state's models before the state goes.
    m_sgdMain->setModel(nullptr);
    m_sgdSchedule->setModel(nullptr);
    WriteIniString(IniKeys::TelCsvFileLastPath.section, IniKeys::TelCsvFileLastPath.key, m_lastImportPath);
    WriteIniString(IniKeys::TelCsvFilterIndex.section, IniKeys::TelCsvFilterIndex.key,
                   QString::number(m_lastImportFilter));
    if (m_engine)
        m_engine->removeJob(m_frmId);
    delete m_binding; // before the run it binds
    m_binding = nullptr;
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

QWidget *TfrmProcess::createDestinationPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *buttons = new QHBoxLayout;
    const auto button = [page, buttons](const QString &text, const char *name) {
        auto *b = new QPushButton(text, page);
        b->setObjectName(QLatin1String(name));
        b->setFixedWidth(84);
        buttons->addWidget(b);
        return b;
    };
    m_btnTelsAllDel = button(TextAllDelete, "btnTelsAllDel");
    m_btnTelsDel = button(TextRowDelete, "btnTelsDel");
    m_btnTelsNoIn = button(TextEntry, "btnTelsNoIn");
    m_btnTelsFileIn = button(TextImport, "btnTelsFileIn");
    m_btnTelsStop = button(TextAbort, "btnTelsStop");
    m_btnTelsSearch = button(TextSearch, "btnTelsSearch");
    m_btnEdit = button(TextEdit, "btnEdit");
    m_btnEdit->setCheckable(true);
    buttons->addStretch();
    buttons->addWidget(new QLabel(TextCount, page));
    m_pnlCount = panel(QString(), page, Qt::AlignRight | Qt::AlignVCenter);
    m_pnlCount->setObjectName(QStringLiteral("pnlCount"));
    m_pnlCount->setFixedWidth(100);
    buttons->addWidget(m_pnlCount);
    layout->addLayout(buttons);

    m_sgdMain = new QTableView(page);
    m_sgdMain->setObjectName(QStringLiteral("sgdMain"));
    m_sgdMain->setModel(&m_run->state().Dest);
    m_sgdMain->setItemDelegate(new DestDelegate(m_sgdMain));
    m_sgdMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sgdMain->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_sgdMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sgdMain->verticalHeader()->hide();
    m_sgdMain->verticalHeader()->setDefaultSectionSize(20);
    m_sgdMain->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_sgdMain->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < TDestModel::ShownColumns; ++c)
        m_sgdMain->setColumnWidth(c, TDestModel::columnWidth(c));
    m_sgdMain->setColumnHidden(TDestModel::ColState, true);
    m_sgdMain->setWordWrap(false);
    layout->addWidget(m_sgdMain, 1);

    connect(m_btnTelsAllDel, &QPushButton::clicked, this, &TfrmProcess::btnTelsAllDelClick);
    connect(m_btnTelsDel, &QPushButton::clicked, this, &TfrmProcess::btnTelsDelClick);
    connect(m_btnEdit, &QPushButton::toggled, this, &TfrmProcess::btnEditToggled);
    connect(m_btnTelsNoIn, &QPushButton::clicked, this, &TfrmProcess::entryRequested);
    connect(m_btnTelsFileIn, &QPushButton::clicked, this, &TfrmProcess::importRequested);
    connect(m_btnTelsSearch, &QPushButton::clicked, this, &TfrmProcess::searchRequested);
    connect(m_btnTelsStop, &QPushButton::clicked, this, [this] {
        m_importStop = true;
        emit importStopRequested();
    });
    return page;
}

QWidget *TfrmProcess::createSettingsPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("tabSettings"));
    auto *grid = new QGridLayout(page);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const QString captions[4] = {TextTitle, TextSendTime, TextContent, TextLimit};
    for (int i = 0; i < 4; ++i) {
        m_pnlCaptions[i] = panel(captions[i], page);
        m_pnlCaptions[i]->setFixedWidth(90);
        grid->addWidget(m_pnlCaptions[i], i, 0, Qt::AlignTop);
    }

    // Title.
    auto *titleRow = new QHBoxLayout;
    m_edtTitle = new QLineEdit(page);
    m_edtTitle->setObjectName(QStringLiteral("edtTitle"));
    m_edtTitle->setMaxLength(80);
    m_edtTitle->setFixedWidth(420);
    titleRow->addWidget(m_edtTitle);
    titleRow->addWidget(new QLabel(TextTitleNote, page));
    titleRow->addStretch();
    grid->addLayout(titleRow, 0, 1);

    // Schedule.
    auto *schedule = new QHBoxLayout;
    auto *choice = new QVBoxLayout;
    m_rbAtOnce = new QRadioButton(TextAtOnce, page);
    m_rbAtOnce->setObjectName(QStringLiteral("rbAtOnce"));
    m_rbSchedule = new QRadioButton(TextBySchedule, page);
    m_rbSchedule->setObjectName(QStringLiteral("rbSchedule"));
    choice->addWidget(m_rbAtOnce);
    choice->addWidget(m_rbSchedule);
    choice->addStretch();
    schedule->addLayout(choice);
    m_sgdSchedule = new QTableView(page);
    m_sgdSchedule->setObjectName(QStringLiteral("sgdSchedule"));
    m_sgdSchedule->setModel(&m_run->state().Schedule);
    m_sgdSchedule->setItemDelegate(new ScheduleDelegate(m_sgdSchedule));
    m_sgdSchedule->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sgdSchedule->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_sgdSchedule->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sgdSchedule->verticalHeader()->hide();
    m_sgdSchedule->verticalHeader()->setDefaultSectionSize(20);
    for (int c = 0; c < TScheduleModel::ColumnCount; ++c)
        m_sgdSchedule->setColumnWidth(c, TScheduleModel::columnWidth(c));
    m_sgdSchedule->setFixedSize(395, 130);
    schedule->addWidget(m_sgdSchedule);
    auto *scheduleButtons = new QVBoxLayout;
    m_btnScheAllDel = new QPushButton(TextAllDelete, page);
    m_btnScheAllDel->setObjectName(QStringLiteral("btnScheAllDel"));
    m_btnScheDel = new QPushButton(TextRowDelete, page);
    m_btnScheDel->setObjectName(QStringLiteral("btnScheDel"));
    m_btnScheEdt = new QPushButton(TextScheduleEdit, page);
    m_btnScheEdt->setObjectName(QStringLiteral("btnScheEdt"));
    for (QPushButton *b : {m_btnScheAllDel, m_btnScheDel, m_btnScheEdt})
        scheduleButtons->addWidget(b);
    scheduleButtons->addStretch();
    schedule->addLayout(scheduleButtons);
    schedule->addStretch();
    grid->addLayout(schedule, 1, 1);

    // Message.
    auto *message = new QGridLayout;
    m_memMessage = new QPlainTextEdit(page);
    m_memMessage->setObjectName(QStringLiteral("memMessage"));
    m_memMessage->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_memMessage->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memMessage->setFixedSize(420, 110);
    message->addWidget(m_memMessage, 0, 0, 3, 1);
    auto *counter = new QHBoxLayout;
    counter->addWidget(new QLabel(TextCharCount, page));
    m_lblCharCount = new QLabel(page);
    m_lblCharCount->setObjectName(QStringLiteral("lblCharCount"));
    counter->addWidget(m_lblCharCount);
    counter->addStretch();
    message->addLayout(counter, 0, 1);
    message->addWidget(new QLabel(TextTags, page), 1, 1, Qt::AlignBottom);
    auto *tags = new QHBoxLayout;
    const auto tagButton = [page, tags](const QString &text, const char *name) {
        auto *b = new QPushButton(text, page);
        b->setObjectName(QLatin1String(name));
        b->setFixedWidth(64);
        tags->addWidget(b);
        return b;
    };
    QPushButton *btnName = tagButton(TextTagName, "btnTagName");
    QPushButton *btnZip = tagButton(TextTagZip, "btnTagZip");
    QPushButton *btnAddress = tagButton(TextTagAddress, "btnTagAddress");
    tags->addStretch();
    message->addLayout(tags, 2, 1, Qt::AlignTop);
    auto *notes = new QVBoxLayout;
    notes->setSpacing(0);
    for (const QString &note : {TextMessageNote1, TextMessageNote2, TextMessageNote3})
        notes->addWidget(new QLabel(note, page));
    message->addLayout(notes, 3, 0, 1, 2);
    message->setColumnStretch(2, 1);
    grid->addLayout(message, 2, 1);

    // Daily limit.
    auto *limit = new QHBoxLayout;
    m_cbxHasCount = new QCheckBox(TextPerLine, page);
    m_cbxHasCount->setObjectName(QStringLiteral("cbxHasCount"));
    m_cbxCountKind = new QComboBox(page);
    m_cbxCountKind->setObjectName(QStringLiteral("cbxCountKind"));
    m_edtCount = new QSpinBox(page);
    m_edtCount->setObjectName(QStringLiteral("edtCount"));
    m_edtCount->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    m_edtCount->setFixedWidth(90);
    m_edtCount->setAlignment(Qt::AlignRight);
    limit->addWidget(m_cbxHasCount);
    limit->addWidget(m_cbxCountKind);
    limit->addWidget(m_edtCount);
    limit->addWidget(new QLabel(TextLimitNote, page));
    limit->addStretch();
    grid->addLayout(limit, 3, 1);
    grid->setRowStretch(4, 1);

    connect(m_edtTitle, &QLineEdit::textChanged, this, [this] { m_run->setModified(true); });
    connect(m_rbAtOnce, &QRadioButton::toggled, this, &TfrmProcess::applyScheduleChoice);
    connect(m_btnScheAllDel, &QPushButton::clicked, this, &TfrmProcess::btnScheAllDelClick);
    connect(m_btnScheDel, &QPushButton::clicked, this, &TfrmProcess::btnScheDelClick);
    connect(m_btnScheEdt, &QPushButton::clicked, this, &TfrmProcess::btnScheEdtClick);
    connect(m_memMessage, &QPlainTextEdit::textChanged, this, &TfrmProcess::memMessageChange);
    connect(btnName, &QPushButton::clicked, this, [this] { appendTag(TagName); });
    connect(btnZip, &QPushButton::clicked, this, [this] { appendTag(TagZip); });
    connect(btnAddress, &QPushButton::clicked, this, [this] { appendTag(TagAddress); });
    connect(m_cbxHasCount, &QCheckBox::clicked, this, [this] {
        m_run->setModified(true);
        applyLimitEnabling();
    });
    connect(m_cbxHasCount, &QCheckBox::toggled, this, &TfrmProcess::applyLimitEnabling);
    connect(m_cbxCountKind, &QComboBox::currentIndexChanged, this, [this] { m_run->setModified(true); });
    connect(m_edtCount, &QSpinBox::valueChanged, this, [this] { m_run->setModified(true); });
    return page;
}

QWidget *TfrmProcess::createLinesPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *legend = new QHBoxLayout;
    const struct
    {
        TLineView::Image image;
        const QString &text;
    } items[] = {{TLineView::Image::Idle, LineTexts::Idle},
                 {TLineView::Image::Ready, LineTexts::Ready},
                 {TLineView::Image::Sending, LineTexts::Sending}};
    for (const auto &item : items) {
        auto *img = new QLabel(page);
        img->setPixmap(lineImage(item.image));
        img->setFixedSize(36, 36);
        img->setAlignment(Qt::AlignCenter);
        legend->addWidget(img);
        legend->addWidget(new QLabel(item.text, page));
        legend->addSpacing(16);
    }
    legend->addStretch();
    layout->addLayout(legend);
    m_lblNoLine = new QLabel(TextNoLine, page);
    m_lblNoLine->setObjectName(QStringLiteral("lblNoLine"));
    m_lblNoLine->setVisible(false);
    layout->addWidget(m_lblNoLine);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(false);
    m_linesArea = new QWidget(scroll);
    m_linesArea->setObjectName(QStringLiteral("pnlLines"));
    m_linesArea->resize(10 + 2 * (TfraChanel::FrameWidth + 6), 10);
    scroll->setWidget(m_linesArea);
    layout->addWidget(scroll, 1);
    return page;
}

QWidget *TfrmProcess::createTotalsPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *times = new QGridLayout;
    const QString timeCaptions[3] = {TextStartTime, TextNowTime, TextStopTime};
    const char *timeNames[3] = {"pnlStartTime", "pnlNowTime", "pnlStopTime"};
    for (int i = 0; i < 3; ++i) {
        QLabel *caption = panel(timeCaptions[i], page);
        setBackground(caption, SkyBlue);
        caption->setFixedWidth(100);
        times->addWidget(caption, i, 0);
        m_pnlTimes[i] = panel(QString(), page);
        m_pnlTimes[i]->setObjectName(QLatin1String(timeNames[i]));
        m_pnlTimes[i]->setFixedWidth(180);
        times->addWidget(m_pnlTimes[i], i, 1);
    }
    times->setColumnStretch(2, 1);
    layout->addLayout(times);
    layout->addSpacing(16);

    auto *table = new QGridLayout;
    table->setSpacing(1);
    const auto header = [page](const QString &text) {
        QLabel *l = panel(text, page);
        setBackground(l, Grey);
        setTextColour(l, Qt::white);
        return l;
    };
    table->addWidget(header(TextKind), 0, 0, 1, 2);
    table->addWidget(header(TextCount), 0, 2);
    const auto caption = [page](const QString &text) {
        QLabel *l = panel(text, page);
        setBackground(l, SkyBlue);
        l->setMinimumWidth(100);
        return l;
    };
    table->addWidget(caption(TextSent), 1, 0, 2, 1);
    table->addWidget(caption(TextSuccess), 1, 1);
    table->addWidget(caption(TextFailure), 2, 1);
    table->addWidget(caption(TextSent), 3, 0, 1, 2);
    table->addWidget(caption(TextDoNotSend), 4, 0, 1, 2);
    table->addWidget(caption(TextUnsent), 5, 0, 1, 2);
    table->addWidget(caption(TextTotal), 6, 0, 1, 2);
    const char *names[6] = {"pnlSuccess", "pnlFailure", "pnlSent", "pnlDoNotSend", "pnlUnsent", "pnlTotal"};
    for (int i = 0; i < 6; ++i) {
        m_pnlCounters[i] = panel(QString(), page, Qt::AlignRight | Qt::AlignVCenter);
        m_pnlCounters[i]->setObjectName(QLatin1String(names[i]));
        m_pnlCounters[i]->setFixedWidth(140);
        table->addWidget(m_pnlCounters[i], i + 1, 2);
    }
    table->setColumnStretch(3, 1);
    layout->addLayout(table);
    layout->addStretch();
    connect(&m_run->state().Totals, &TJobTotals::changed, this, &TfrmProcess::showTotals);
    return page;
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
    if (m_framesBuilt)
        return;
    Trace trace(QStringLiteral("FormShow"));
    m_framesBuilt = true;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QMdiArea *>(w)) {
            m_mdiArea = area;
            break;
        }
        if (qobject_cast<QMdiSubWindow *>(w))
            m_subWindow = w;
    }
    m_btnEdit->setVisible(Cmn::CanGridEdit);
    buildFrames();
}

void TfrmProcess::buildFrames()
{
    const int count = m_host ? std::max(m_host->lineCount(), 0) : 0;
    m_lblNoLine->setVisible(count == 0);
    m_run->state().Lines.resize(count);
    for (int i = 0; i < count; ++i) {
        auto *frame = new TfraChanel(i, m_linesArea);
        frame->move(i % 2 == 0 ? 10 : 386, 4 + 88 * (i / 2));
        frame->show();
        if (m_engine) {
            connect(frame, &TfraChanel::enableClicked, this, [this](int line) { m_engine->btnWaitClick(m_frmId, line); });
            connect(frame, &TfraChanel::stopClicked, this, [this](int line) { m_engine->btnStopClick(m_frmId, line); });
        } else {
            connect(frame, &TfraChanel::enableClicked, &m_run->state().Lines, &TJobLines::enableLine);
            connect(frame, &TfraChanel::stopClicked, this,
                    [this](int line) { m_run->state().Lines.SetChanelStopStatus(line, false); });
        }
        m_frames.push_back(frame);
    }
    m_linesArea->resize(10 + 2 * (TfraChanel::FrameWidth + 6), 8 + 88 * ((count + 1) / 2));
    connect(&m_run->state().Lines, &TJobLines::lineChanged, this, [this](int i) {
        if (i >= 0 && size_t(i) < m_frames.size())
            m_frames[size_t(i)]->showLine(m_run->state().Lines.line(i));
    });
    if (m_engine) {
        m_engine->buildFrames(m_frmId); // lines used by another window start paused here
        return;
    }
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
    return !m_run->JobStopped();
}

void TfrmProcess::showPage(Engine::JobPage page)
{
    m_tabs->setCurrentWidget(page == Engine::JobPage::Settings ? m_pageSettings : m_tabs->widget(0));
}

TfraChanel *TfrmProcess::frame(int line) const
{
    return line >= 0 && size_t(line) < m_frames.size() ? m_frames[size_t(line)] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Simple accessors and states

double TfrmProcess::FileNameDt() const
{
    return m_run->job().FileNameDt;
}

QString TfrmProcess::titleText() const
{
    return m_edtTitle->text();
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
    setWindowTitle(CaptionPrefix + (path.isEmpty() ? QString() : QFileInfo(path).fileName()));
}

void TfrmProcess::showCount(qint64 n)
{
    m_pnlCount->setText(DateTimeUtil::formatCount(n));
}

void TfrmProcess::showTotals()
{
    const TJobTotals &t = m_run->state().Totals;
    m_pnlTimes[0]->setText(t.StartText);
    m_pnlTimes[1]->setText(t.CurrentText);
    m_pnlTimes[2]->setText(t.StopText);
    const qint32 values[6] = {t.Successes, t.Failures, t.Sent, t.DoNotSend, t.Unsent, t.Total};
    for (int i = 0; i < 6; ++i)
        m_pnlCounters[i]->setText(TJobTotals::panelText(values[i]));
}

void TfrmProcess::ChangeModeTabs(bool editable)
{
    Trace trace(QStringLiteral("ChangeModeTabs"));
    m_pageSettings->setEnabled(editable);
    for (int i = 0; i < 3; ++i) {
        setBackground(m_pnlCaptions[i], editable ? SkyBlue : Grey);
        setTextColour(m_pnlCaptions[i],
                      editable ? QApplication::palette().color(QPalette::WindowText) : Qt::white);
    }
    setBackground(m_pnlCaptions[3], editable ? SkyBlue : Grey);
    setTextColour(m_pnlCaptions[3],
                  editable ? QApplication::palette().color(QPalette::WindowText) : Qt::white);
    const QColor box = editable ? QApplication::palette().color(QPalette::Base) : InfoTip;
    for (QWidget *w : {static_cast<QWidget *>(m_edtTitle), static_cast<QWidget *>(m_memMessage)}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, box);
        w->setPalette(p);
    }
    for (QPushButton *b : {m_btnTelsAllDel, m_btnTelsDel, m_btnTelsNoIn, m_btnTelsFileIn, m_btnTelsStop})
        b->setVisible(editable);
    m_btnEdit->setVisible(editable && Cmn::CanGridEdit);
}

void TfrmProcess::SetTelsButtonState(bool busy)
{
    const bool any = GetTelCount() > 0;
    m_btnTelsAllDel->setEnabled(!busy && any);
    m_btnTelsDel->setEnabled(!busy && any);
    m_btnTelsNoIn->setEnabled(!busy);
    m_btnTelsFileIn->setEnabled(!busy);
    m_btnTelsStop->setEnabled(busy);
}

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

void TfrmProcess::applyLimitEnabling()
{
    const bool on = m_cbxHasCount->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(m_cbxCountKind), static_cast<QWidget *>(m_edtCount)}) {
        w->setEnabled(on);
        QPalette p = w->palette();
        p.setColor(QPalette::Base, QApplication::palette().color(on ? QPalette::Base : QPalette::Button));
        w->setPalette(p);
    }
}

void TfrmProcess::applyScheduleChoice()
{
    if (!m_rbAtOnce->isChecked() && !m_rbSchedule->isChecked())
        m_rbAtOnce->setChecked(true);
    const bool on = m_rbSchedule->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(m_sgdSchedule), static_cast<QWidget *>(m_btnScheAllDel),
                       static_cast<QWidget *>(m_btnScheDel), static_cast<QWidget *>(m_btnScheEdt)})
        w->setEnabled(on);
}

void TfrmProcess::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// ---------------------------------------------------------------------------------------------
// Destination list

void TfrmProcess::refreshAfterListChange()
{
    showCount(GetTelCount());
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
    const auto [top, bottom] = selectedRange(m_sgdMain);
    m_run->state().Dest.deleteRows(top, bottom);
    m_sgdMain->clearSelection();
    refreshAfterListChange();
}

void TfrmProcess::btnEditToggled(bool down)
{
    m_run->state().Dest.setEditable(down);
    m_sgdMain->setEditTriggers(down ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed
                                    : QAbstractItemView::NoEditTriggers);
    m_sgdMain->setSelectionBehavior(down ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    setTextColour(m_btnEdit, down ? EditDown : QApplication::palette().color(QPalette::ButtonText));
}

// ---------------------------------------------------------------------------------------------
// Message

void TfrmProcess::memMessageChange()
{
    m_run->setModified(true);
    // The editor keeps lines separated by LF only: one code unit per line break.
    const qsizetype n = m_memMessage->toPlainText().size();
    m_lblCharCount->setText(DateTimeUtil::formatCount(n));
    setTextColour(m_lblCharCount,
                  n > MessageLimit ? QColor(Qt::red) : QApplication::palette().color(QPalette::WindowText));
}

void TfrmProcess::appendTag(const QString &tag)
{
    m_memMessage->appendPlainText(tag);
}

// ---------------------------------------------------------------------------------------------
// Schedule

void TfrmProcess::btnScheAllDelClick()
{
    if (Dialogs::message(Dialogs::Icon::Warning, AskScheduleDeleteAll, Dialogs::Ok | Dialogs::Cancel, this) !=
        Dialogs::Ok)
        return;
    m_run->setModified(true);
    m_run->state().Schedule.deleteAll();
}

void TfrmProcess::btnScheDelClick()
{
    if (Dialogs::message(Dialogs::Icon::Warning, AskScheduleDeleteRows, Dialogs::Ok | Dialogs::Cancel,
                         this) != Dialogs::Ok)
        return;
    Trace trace(QStringLiteral("btnScheDelClick"));
    m_run->setModified(true);
    const auto [top, bottom] = selectedRange(m_sgdSchedule);
    m_run->state().Schedule.deleteRows(top, bottom);
}

void TfrmProcess::btnScheEdtClick()
{
    Trace trace(QStringLiteral("btnScheEdtClick"));
    TfrmScheduleSet dialog(this);
    const int row = selectedRange(m_sgdSchedule).first;
    const TScheduleModel &s = m_run->state().Schedule;
    if (row >= 0 && row < s.rowCount() && s.rowHasDate(row))
        dialog.setFromRow(s.cellText(row, TScheduleModel::ColDate), s.cellText(row, TScheduleModel::ColStart),
                          s.cellText(row, TScheduleModel::ColLunch), s.cellText(row, TScheduleModel::ColEnd));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_run->setModified(true);
    const bool complete = m_run->state().Schedule.applyDays(
        dialog.calendar()->firstDay(), dialog.calendar()->lastDay(), dialog.dtpStart()->time(),
        dialog.dtpEnd()->time(), dialog.cbxLunch()->isChecked(), dialog.dtpLunchStart()->time(),
        dialog.dtpLunchEnd()->time());
    if (!complete)
        Dialogs::warning(ScheduleTexts::MsgTooMany, this);
}

// ---------------------------------------------------------------------------------------------
// Document <-> window

void TfrmProcess::collectSettings()
{
    TJobSettings &s = m_run->state().Settings;
    const QString title = m_edtTitle->text();
    s.Title = title == m_titleShown && !m_titleLoaded.isNull() ? m_titleLoaded : title;
    s.ScheduleMode = m_rbSchedule->isChecked() ? ScheduleModes::BySchedule : ScheduleModes::AtOnce;
    const QString memo = m_memMessage->toPlainText();
    if (memo == m_messageShown && !m_messageLoaded.isNull()) {
        s.Message = m_messageLoaded;
    } else {
        QString message = memo;
        message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        s.Message = message;
    }
    s.BasicHasCount = m_cbxHasCount->isChecked();
    s.BasicCountKind = qint16(m_cbxCountKind->currentData().toInt());
    s.BasicCount = m_edtCount->value();
}

void TfrmProcess::showSettings()
{
    const TJobSettings &s = m_run->state().Settings;
    m_edtTitle->setText(s.Title);
    m_titleLoaded = s.Title;
    m_titleShown = m_edtTitle->text();
    (s.ScheduleMode == ScheduleModes::BySchedule ? m_rbSchedule : m_rbAtOnce)->setChecked(true);
    applyScheduleChoice();
    QString memo = s.Message;
    memo.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_memMessage->setPlainText(memo);
    m_messageLoaded = s.Message;
    m_messageShown = m_memMessage->toPlainText();
    m_cbxHasCount->setChecked(s.BasicHasCount);
    applyLimitEnabling();
    const int kind = m_cbxCountKind->findData(int(s.BasicCountKind));
    if (kind >= 0)
        m_cbxCountKind->setCurrentIndex(kind);
    m_edtCount->setValue(s.BasicCount);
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
    m_progress->setRange(0, m_run->job().Count() + 3);
    m_progress->setValue(0);
    m_progress->setVisible(true);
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
    showSettings();
    showCount(m_run->job().TelCount);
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
    const QString stamp = at.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (jobFile.isEmpty())
        return Cmn::DataDir + QStringLiteral("/Form") +
               QStringLiteral("%1").arg(frmId, 2, 10, QLatin1Char('0')) + QStringLiteral(".recovered-") +
               stamp + QStringLiteral(".qjb");
    const QFileInfo info(jobFile);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".recovered-") +
           stamp + QStringLiteral(".qjb");
}

bool TfrmProcess::CloseAtTermination()
{
    if (m_loading || m_run->copying())
        return false; // in the middle of copying rows; the request comes back
    if (isRunning() && m_engine) {
        // as "停止" does: the sends in flight are finished and the results saved into the file
        LogAlways(QStringLiteral("TfrmProcess.FormCloseQuery stopping the run to end"));
        btnAllStopClick();
    }
    if (!modified())
        return true;
    // Nobody is asked, and the job file is not changed without the operator: the window's state
    // goes to a copy beside it. A journal of recovered results stays where it is for the next open.
    const QString copy = RecoveryCopyName(filePath(), m_frmId, QDateTime::currentDateTime());
    QString written;
    try {
        GetPeltoTelData();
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
    return true;
}

bool TfrmProcess::ConfirmClose()
{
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
        const int answer = Dialogs::confirm(AskSave, Dialogs::Yes | Dialogs::No | Dialogs::Cancel, this);
        if (answer == Dialogs::Yes) {
            if (m_host)
                m_host->saveJobWindow(this, false);
            allowed = !modified();
        } else if (answer != Dialogs::No) {
            allowed = false;
        }
    }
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
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}
