#include "ProcessSettingsPage.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "JobState.h"
#include "PeltoTelObject.h"
#include "ProcessLook.h"
#include "ScheduleModel.h"
#include "ScheduleSetForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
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

constexpr int MessageLimit = 70;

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

} // namespace

TProcessSettingsPage::TProcessSettingsPage(TScheduleModel &model, QWidget *parent)
    : QWidget(parent)
    , m_schedule(model)
{

    auto *page = this;
    setObjectName(QStringLiteral("tabSettings"));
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
    m_sgdSchedule->setModel(&m_schedule);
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

    connect(m_edtTitle, &QLineEdit::textChanged, this, [this] { emit edited(); });
    connect(m_rbAtOnce, &QRadioButton::toggled, this, &TProcessSettingsPage::applyScheduleChoice);
    connect(m_btnScheAllDel, &QPushButton::clicked, this, &TProcessSettingsPage::btnScheAllDelClick);
    connect(m_btnScheDel, &QPushButton::clicked, this, &TProcessSettingsPage::btnScheDelClick);
    connect(m_btnScheEdt, &QPushButton::clicked, this, &TProcessSettingsPage::btnScheEdtClick);
    connect(m_memMessage, &QPlainTextEdit::textChanged, this, &TProcessSettingsPage::memMessageChange);
    connect(btnName, &QPushButton::clicked, this, [this] { appendTag(TagName); });
    connect(btnZip, &QPushButton::clicked, this, [this] { appendTag(TagZip); });
    connect(btnAddress, &QPushButton::clicked, this, [this] { appendTag(TagAddress); });
    connect(m_cbxHasCount, &QCheckBox::clicked, this, [this] {
        emit edited();
        applyLimitEnabling();
    });
    connect(m_cbxHasCount, &QCheckBox::toggled, this, &TProcessSettingsPage::applyLimitEnabling);
    connect(m_cbxCountKind, &QComboBox::currentIndexChanged, this, [this] { emit edited(); });
    connect(m_edtCount, &QSpinBox::valueChanged, this, [this] { emit edited(); });

    // As a new job shows it.
    m_edtTitle->clear();
    m_cbxHasCount->setChecked(true);
    applyLimitEnabling();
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
    setTextColour(m_lblCharCount,
                  n > MessageLimit ? QColor(Qt::red) : QApplication::palette().color(QPalette::WindowText));
}
void TProcessSettingsPage::btnScheAllDelClick()
{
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
    Trace trace(QStringLiteral("btnScheDelClick"));
    emit edited();
    const auto [top, bottom] = selectedRange(m_sgdSchedule);
    m_schedule.deleteRows(top, bottom);
}
void TProcessSettingsPage::btnScheEdtClick()
{
    Trace trace(QStringLiteral("btnScheEdtClick"));
    TfrmScheduleSet dialog(window());
    const int row = selectedRange(m_sgdSchedule).first;
    const TScheduleModel &s = m_schedule;
    if (row >= 0 && row < s.rowCount() && s.rowHasDate(row))
        dialog.setFromRow(s.cellText(row, TScheduleModel::ColDate), s.cellText(row, TScheduleModel::ColStart),
                          s.cellText(row, TScheduleModel::ColLunch), s.cellText(row, TScheduleModel::ColEnd));
    if (dialog.exec() != QDialog::Accepted)
        return;
    emit edited();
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
void TProcessSettingsPage::showSettings(const TJobSettings &s)
{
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

void TProcessSettingsPage::appendTag(const QString &tag)
{
    m_memMessage->appendPlainText(tag);
}
