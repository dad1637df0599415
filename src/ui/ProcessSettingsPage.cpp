/*
 * Builds and drives the job window's settings page. The constructor lays out four caption panels
 * beside their controls, connects every operator change to the edited signal and shows a new job's
 * defaults. showSettings and collectSettings move a TJobSettings in and out; the loaded title and
 * message go back unchanged while their controls still show them as loaded, and line breaks are
 * CRLF in the settings but LF in the editor. The length after tags are filled is recounted after
 * 250 ms without changes: each recount takes a new generation number, measures on a QtConcurrent
 * thread when the tags need per-destination values, and only the latest generation's result is
 * shown.
 */
#include "ProcessSettingsPage.h"

#include "DateTimeUtil.h"
#include "DestModel.h"
#include "Dialogs.h"
#include "JobState.h"
#include "PeltoTelObject.h"
#include "ProcessLook.h"
#include "ScheduleModel.h"
#include "ScheduleSetForm.h"
#include "SendEngine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <limits>

using namespace ProcessLook;

namespace {

const QString TextAllDelete = QStringLiteral("全削除");
const QString TextRowDelete = QStringLiteral("行削除");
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
// Beside the count: the longest message after the tags are filled, and the destinations over the
// limit (each goes out as several SMS).
const QString TextFilledLength = QStringLiteral("差込後最大 %1 文字");
const QString TextFilledOver = QStringLiteral("%1文字超 %2 件");
// A recount waits this long after the last change (typing, an import handing over rows).
constexpr int FilledLengthDelayMs = 250;
const QString TextTags = QStringLiteral("タグ挿入");
const QString TextTagName = QStringLiteral("←名前");
const QString TextTagZip = QStringLiteral("←郵便");
const QString TextTagAddress = QStringLiteral("←住所");
const QString TagName = QStringLiteral("<#名前#>");
const QString TagZip = QStringLiteral("<#郵便番号#>");
const QString TagAddress = QStringLiteral("<#住所#>");
const QString AskScheduleDeleteAll = QStringLiteral("一覧表のスケジュールを全て削除していいですか？");
const QString AskScheduleDeleteRows =
    QStringLiteral("一覧表で選択されているスケジュールを削除していいですか？");

// The SMS length that both counters compare against; a count turns red only above it, so exactly
// 70 stays normal.
constexpr int MessageLimit = 70;

// Cells of the schedule grid: centred, weekday colours.
class ScheduleDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Sunday and Saturday are recognised by comparing the cell text with GetWeekName(1) and
    // GetWeekName(7); other days keep the default background. The fill comes first so the base
    // paint draws the text over it.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() == TScheduleModel::ColWeekday) {
            const QString day = index.data().toString();
            if (day == GetWeekName(1))
                painter->fillRect(option.rect, Sunday);
            else if (day == GetWeekName(7))
                painter->fillRect(option.rect, Saturday);
        }
        // Every column, not just the weekday, is drawn centred by changing the alignment on a copy
        // of the option.
        QStyleOptionViewItem o = option;
        o.displayAlignment = Qt::AlignCenter;
        QStyledItemDelegate::paint(painter, o, index);
    }
};

} // namespace

TProcessSettingsPage::TProcessSettingsPage(TScheduleModel &model, const TDestModel &dest, QWidget *parent)
    : QWidget(parent)
    , m_schedule(model)
    , m_dest(dest)
{

    auto *page = this;
    setObjectName(QStringLiteral("tabSettings"));
    auto *grid = new QGridLayout(page);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // The captions go in column 0 in the order of the rows built below: title row 0, send time 1,
    // message 2, limit 3.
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
    m_sgdSchedule->setModel(&m_schedule);
    // The delegate is parented to the grid and is deleted with it.
    m_sgdSchedule->setItemDelegate(new ScheduleDelegate(m_sgdSchedule));
    m_sgdSchedule->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Whole rows in one contiguous block, so the top and bottom from selectedRange are the rows
    // that deleteRows removes.
    m_sgdSchedule->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Cells are not edited in place; schedule changes go through the edit dialog and the delete
    // buttons.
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
    // Without wrapping, each editor line is one message line, so the operator sees the line breaks
    // that are counted.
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
    // Under the count, the figures after the tags are filled.
    m_lblFilledLength = new QLabel(page);
    m_lblFilledLength->setObjectName(QStringLiteral("lblFilledLength"));
    auto *counts = new QVBoxLayout;
    counts->addLayout(counter);
    counts->addWidget(m_lblFilledLength);
    message->addLayout(counts, 0, 1);
    message->addWidget(new QLabel(TextTags, page), 1, 1, Qt::AlignBottom);
    auto *tags = new QHBoxLayout;
    // Each call creates, names and places one tag button in the tag row, in call order: name, zip,
    // address.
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

    connect(m_edtTitle, &QLineEdit::textChanged, this, [this] { emit edited(); });
    // Only one radio button is connected: the two are exclusive, so checking either toggles
    // rbAtOnce as well.
    connect(m_rbAtOnce, &QRadioButton::toggled, this, &TProcessSettingsPage::applyScheduleChoice);
    connect(m_btnScheAllDel, &QPushButton::clicked, this, &TProcessSettingsPage::btnScheAllDelClick);
    connect(m_btnScheDel, &QPushButton::clicked, this, &TProcessSettingsPage::btnScheDelClick);
    connect(m_btnScheEdt, &QPushButton::clicked, this, &TProcessSettingsPage::btnScheEdtClick);
    connect(m_memMessage, &QPlainTextEdit::textChanged, this, &TProcessSettingsPage::memMessageChange);
    connect(btnName, &QPushButton::clicked, this, [this] { appendTag(TagName); });
    connect(btnZip, &QPushButton::clicked, this, [this] { appendTag(TagZip); });
    connect(btnAddress, &QPushButton::clicked, this, [this] { appendTag(TagAddress); });
    // clicked comes only from the operator and marks an edit; toggled, below, also fires on
    // setChecked from code, so loading settings updates the enabling without counting as an edit.
    connect(m_cbxHasCount, &QCheckBox::clicked, this, [this] {
        emit edited();
        applyLimitEnabling();
    });
    connect(m_cbxHasCount, &QCheckBox::toggled, this, &TProcessSettingsPage::applyLimitEnabling);
    connect(m_cbxCountKind, &QComboBox::currentIndexChanged, this, [this] { emit edited(); });
    connect(m_edtCount, &QSpinBox::valueChanged, this, [this] { emit edited(); });
    m_filledTimer.setSingleShot(true);
    m_filledTimer.setInterval(FilledLengthDelayMs);
    connect(&m_filledTimer, &QTimer::timeout, this, &TProcessSettingsPage::startFilledLength);
    // Adding, removing or resetting destinations changes the rows that the tags fill, so each of
    // these schedules a recount.
    connect(&m_dest, &QAbstractItemModel::rowsInserted, this, &TProcessSettingsPage::scheduleFilledLength);
    connect(&m_dest, &QAbstractItemModel::rowsRemoved, this, &TProcessSettingsPage::scheduleFilledLength);
    connect(&m_dest, &QAbstractItemModel::modelReset, this, &TProcessSettingsPage::scheduleFilledLength);
    connect(&m_dest, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                // A run writes only the results of its rows; the values the tags take change only
                // while the job can be edited (the grid's edit mode, an entry, a delete).
                if (isEnabled() && from.column() <= TDestModel::ColAddress &&
                    to.column() >= TDestModel::ColName)
                    scheduleFilledLength();
            });

    // As a new job shows it.
    m_edtTitle->clear();
    // The new-job defaults: limit on, the first count kind, the default basic count, sending at
    // once and an empty title and message.
    m_cbxHasCount->setChecked(true);
    applyLimitEnabling();
    // Each kind's value is stored as the item's data, so the settings are matched by value rather
    // than by position in the combo.
    for (const TEndCountElement &e : EndCountTable)
        m_cbxCountKind->addItem(e.Name, int(e.Kind));
    m_cbxCountKind->setCurrentIndex(0);
    m_edtCount->setValue(TPeltoTelObject::DefaultBasicCount);
    m_rbAtOnce->setChecked(true);
    applyScheduleChoice();
    m_memMessage->clear();
}

TProcessSettingsPage::~TProcessSettingsPage()
{
    // The grid lets go of the model before the model goes.
    m_sgdSchedule->setModel(nullptr);
}

QString TProcessSettingsPage::titleText() const
{
    return m_edtTitle->text();
}

void TProcessSettingsPage::setEditable(bool editable)
{
    // Disabling the page disables every child control; the palette changes only recolour what
    // stays visible: grey captions with white text and info-tip coloured boxes while locked.
    setEnabled(editable);
    for (QLabel *caption : m_pnlCaptions) {
        setBackground(caption, editable ? SkyBlue : Grey);
        setTextColour(caption, editable ? QApplication::palette().color(QPalette::WindowText) : Qt::white);
    }
    const QColor box = editable ? QApplication::palette().color(QPalette::Base) : InfoTip;
    for (QWidget *w : {static_cast<QWidget *>(m_edtTitle), static_cast<QWidget *>(m_memMessage)}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, box);
        w->setPalette(p);
    }
}

void TProcessSettingsPage::applyLimitEnabling()
{
    // Runs on every toggle, including setChecked from code, so the kind and count follow the check
    // box however it changes; when disabled, their boxes take the button colour.
    const bool on = m_cbxHasCount->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(m_cbxCountKind), static_cast<QWidget *>(m_edtCount)}) {
        w->setEnabled(on);
        QPalette p = w->palette();
        p.setColor(QPalette::Base, QApplication::palette().color(on ? QPalette::Base : QPalette::Button));
        w->setPalette(p);
    }
}
void TProcessSettingsPage::applyScheduleChoice()
{
    // If neither button is checked, "at once" is checked, so the mode is never left undecided; the
    // schedule grid and its buttons can be used only in schedule mode.
    if (!m_rbAtOnce->isChecked() && !m_rbSchedule->isChecked())
        m_rbAtOnce->setChecked(true);
    const bool on = m_rbSchedule->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(m_sgdSchedule), static_cast<QWidget *>(m_btnScheAllDel),
                       static_cast<QWidget *>(m_btnScheDel), static_cast<QWidget *>(m_btnScheEdt)})
        w->setEnabled(on);
}
void TProcessSettingsPage::memMessageChange()
{
    emit edited();
    // The editor keeps lines separated by LF only: one code unit per line break.
    const qsizetype n = m_memMessage->toPlainText().size();
    m_lblCharCount->setText(DateTimeUtil::formatCount(n));
    // Red only above MessageLimit: 71 is red, 70 is not. The size counts UTF-16 code units, so a
    // character outside the BMP counts as two.
    setTextColour(m_lblCharCount,
                  n > MessageLimit ? QColor(Qt::red) : QApplication::palette().color(QPalette::WindowText));
    // Every message change also restarts the timer for the filled-length recount.
    scheduleFilledLength();
}

// Fills each row's tags as sending does and keeps the longest result and the number of results
// over MessageLimit; an empty row list gives zeros. It is static and reads only its arguments, so
// it can run off the GUI thread.
TFilledLength TProcessSettingsPage::measureFilled(const QString &text, const std::vector<TTagValues> &rows)
{
    TFilledLength f;
    for (const TTagValues &r : rows) {
        const qsizetype n = Engine::TSendEngine::FillMessageTags(text, r.name, r.zip, r.address).size();
        f.longest = std::max(f.longest, n);
        if (n > MessageLimit)
            ++f.over;
    }
    return f;
}

void TProcessSettingsPage::scheduleFilledLength()
{
    // start() restarts a timer that is already running, so a burst of changes yields one recount
    // 250 ms after the last of them.
    m_filledTimer.start();
}

void TProcessSettingsPage::startFilledLength()
{
    const QString text = m_memMessage->toPlainText();
    // Raising the generation here makes every earlier recount stale, even one whose thread
    // finishes after this one.
    const quint64 generation = ++m_filledGeneration;
    const int count = m_dest.GetTelCount();
    // Only the values whose tags the text holds are taken along; without a tag every destination
    // gets the same text, and one is enough.
    const bool name = text.contains(QStringLiteral("<#名前#>"));
    const bool zip = text.contains(QStringLiteral("<#郵便番号#>"));
    const bool address = text.contains(QStringLiteral("<#住所#>"));
    std::vector<TTagValues> rows;
    if (name || zip || address) {
        rows.reserve(size_t(count));
        for (int r = 0; r < count; ++r) {
            const TDestRow &d = m_dest.row(r);
            rows.push_back(
                {name ? d.CustName : QString(), zip ? d.ZipCd : QString(), address ? d.Address : QString()});
        }
    } else if (count > 0) {
        TFilledLength f = measureFilled(text, {TTagValues()});
        f.over = f.over > 0 ? count : 0;
        showFilledLength(generation, f);
        return;
    }
    // Reached with tags but no destinations, or with neither: the figures are zero.
    if (rows.empty()) {
        showFilledLength(generation, TFilledLength());
        return;
    }
    // The pending count keeps filledLengthPending true until every started measurement has
    // reported, stale ones included.
    ++m_filledPending;
    // The watcher is a child of the page and deletes itself once its result has been handed on.
    auto *watcher = new QFutureWatcher<TFilledLength>(this);
    connect(watcher, &QFutureWatcher<TFilledLength>::finished, this, [this, watcher, generation] {
        --m_filledPending;
        showFilledLength(generation, watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(
        QtConcurrent::run([text, rows = std::move(rows)] { return measureFilled(text, rows); }));
}

void TProcessSettingsPage::showFilledLength(quint64 generation, const TFilledLength &f)
{
    if (generation != m_filledGeneration)
        return; // a later recount is on its way
    // With no destinations the label is emptied, but the zero figures are still stored and
    // filledLengthShown still fires.
    m_filled = f;
    if (m_dest.GetTelCount() == 0) {
        m_lblFilledLength->clear();
    } else {
        // For example, longest 95 and 3 over shows the filled text with 95, a full-width space,
        // then the over text with 70 and 3.
        m_lblFilledLength->setText(TextFilledLength.arg(DateTimeUtil::formatCount(f.longest)) +
                                   QStringLiteral("　") +
                                   TextFilledOver.arg(MessageLimit).arg(DateTimeUtil::formatCount(f.over)));
    }
    setTextColour(m_lblFilledLength,
                  f.over > 0 ? QColor(Qt::red) : QApplication::palette().color(QPalette::WindowText));
    emit filledLengthShown();
}
void TProcessSettingsPage::btnScheAllDelClick()
{
    // Nothing is deleted and no edit is reported unless the operator answers Ok.
    if (Dialogs::message(Dialogs::Icon::Warning, AskScheduleDeleteAll, Dialogs::Ok | Dialogs::Cancel,
                         window()) != Dialogs::Ok)
        return;
    emit edited();
    m_schedule.deleteAll();
}
void TProcessSettingsPage::btnScheDelClick()
{
    if (Dialogs::message(Dialogs::Icon::Warning, AskScheduleDeleteRows, Dialogs::Ok | Dialogs::Cancel,
                         window()) != Dialogs::Ok)
        return;
    // Logged only after the deletion is confirmed.
    Trace trace(QStringLiteral("btnScheDelClick"));
    emit edited();
    // With no selection, the current row, or row 0 if there is none, is deleted.
    const auto [top, bottom] = selectedRange(m_sgdSchedule);
    m_schedule.deleteRows(top, bottom);
}
void TProcessSettingsPage::btnScheEdtClick()
{
    Trace trace(QStringLiteral("btnScheEdtClick"));
    TfrmScheduleSet dialog(window());
    // The top selected row (or the current row) fills the dialog only when it holds a date;
    // otherwise the dialog opens with its own values.
    const int row = selectedRange(m_sgdSchedule).first;
    const TScheduleModel &s = m_schedule;
    if (row >= 0 && row < s.rowCount() && s.rowHasDate(row))
        dialog.setFromRow(s.cellText(row, TScheduleModel::ColDate), s.cellText(row, TScheduleModel::ColStart),
                          s.cellText(row, TScheduleModel::ColLunch), s.cellText(row, TScheduleModel::ColEnd));
    if (dialog.exec() != QDialog::Accepted)
        return;
    emit edited();
    // The chosen days get the times and lunch break; a false result means the days were not all
    // applied, and the operator is warned after the dialog has closed.
    const bool complete = m_schedule.applyDays(dialog.calendar()->firstDay(), dialog.calendar()->lastDay(),
                                               dialog.dtpStart()->time(), dialog.dtpEnd()->time(),
                                               dialog.cbxLunch()->isChecked(), dialog.dtpLunchStart()->time(),
                                               dialog.dtpLunchEnd()->time());
    if (!complete)
        Dialogs::warning(ScheduleTexts::MsgTooMany, window());
}
void TProcessSettingsPage::collectSettings(TJobSettings &s) const
{
    const QString title = m_edtTitle->text();
    // While the field still shows what showSettings put there, the loaded title goes back
    // unchanged even if the field shortened it to 80 characters; a page that never loaded settings
    // has a null loaded title and always takes the field's text.
    s.Title = title == m_titleShown && !m_titleLoaded.isNull() ? m_titleLoaded : title;
    s.ScheduleMode = m_rbSchedule->isChecked() ? ScheduleModes::BySchedule : ScheduleModes::AtOnce;
    const QString memo = m_memMessage->toPlainText();
    // Same for the message; otherwise the editor's LF breaks become CRLF, e.g. "a\nb" is saved as
    // "a\r\nb".
    if (memo == m_messageShown && !m_messageLoaded.isNull()) {
        s.Message = m_messageLoaded;
    } else {
        QString message = memo;
        message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        s.Message = message;
    }
    s.BasicHasCount = m_cbxHasCount->isChecked();
    // The kind is the item's data, not the combo's index.
    s.BasicCountKind = qint16(m_cbxCountKind->currentData().toInt());
    s.BasicCount = m_edtCount->value();
}
void TProcessSettingsPage::showSettings(const TJobSettings &s)
{
    m_edtTitle->setText(s.Title);
    m_titleLoaded = s.Title;
    // The shown text is read back from the control after setting it, so collectSettings compares
    // against what the control actually holds.
    m_titleShown = m_edtTitle->text();
    (s.ScheduleMode == ScheduleModes::BySchedule ? m_rbSchedule : m_rbAtOnce)->setChecked(true);
    applyScheduleChoice();
    QString memo = s.Message;
    // CRLF becomes LF so that the editor holds one code unit per line break, as the character
    // count expects.
    memo.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_memMessage->setPlainText(memo);
    m_messageLoaded = s.Message;
    m_messageShown = m_memMessage->toPlainText();
    m_cbxHasCount->setChecked(s.BasicHasCount);
    applyLimitEnabling();
    // A kind that is not in the combo leaves the current item unchanged.
    const int kind = m_cbxCountKind->findData(int(s.BasicCountKind));
    if (kind >= 0)
        m_cbxCountKind->setCurrentIndex(kind);
    m_edtCount->setValue(s.BasicCount);
}

void TProcessSettingsPage::appendTag(const QString &tag)
{
    // appendPlainText adds the tag as a new paragraph, so the tag starts on its own line.
    m_memMessage->appendPlainText(tag);
    // The typing goes on in the memo after the tag, not into the button.
    m_memMessage->moveCursor(QTextCursor::End);
    m_memMessage->setFocus(Qt::OtherFocusReason);
}
