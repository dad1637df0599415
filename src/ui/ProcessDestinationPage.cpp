#include "ProcessDestinationPage.h"

#include "DateTimeUtil.h"
#include "DestModel.h"
#include "Dialogs.h"
#include "ProcessLook.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

using namespace ProcessLook;

namespace {

const QString TextAllDelete = QStringLiteral("全削除");
const QString TextRowDelete = QStringLiteral("行削除");
const QString TextEntry = QStringLiteral("入力...");
const QString TextImport = QStringLiteral("ｲﾝﾎﾟｰﾄ...");
const QString TextAbort = QStringLiteral("中止");
const QString TextSearch = QStringLiteral("検索");
const QString TextEdit = QStringLiteral("編集");
const QString TextCount = QStringLiteral("件数");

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

} // namespace

TProcessDestinationPage::TProcessDestinationPage(TDestModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{

    auto *page = this;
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
    m_sgdMain->setModel(&m_model);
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

    connect(m_btnTelsAllDel, &QPushButton::clicked, this, &TProcessDestinationPage::deleteAllClicked);
    connect(m_btnTelsDel, &QPushButton::clicked, this, &TProcessDestinationPage::deleteRowsClicked);
    connect(m_btnEdit, &QPushButton::toggled, this, &TProcessDestinationPage::btnEditToggled);
    connect(m_btnTelsNoIn, &QPushButton::clicked, this, &TProcessDestinationPage::entryClicked);
    connect(m_btnTelsFileIn, &QPushButton::clicked, this, &TProcessDestinationPage::importClicked);
    connect(m_btnTelsSearch, &QPushButton::clicked, this, &TProcessDestinationPage::searchClicked);
    connect(m_btnTelsStop, &QPushButton::clicked, this, &TProcessDestinationPage::abortClicked);
}

TProcessDestinationPage::~TProcessDestinationPage()
{
    // The grid lets go of the model before the model goes.
    m_sgdMain->setModel(nullptr);
}

void TProcessDestinationPage::SetTelsButtonState(bool busy, bool anyRow)
{
    m_btnTelsAllDel->setEnabled(!busy && anyRow);
    m_btnTelsDel->setEnabled(!busy && anyRow);
    m_btnTelsNoIn->setEnabled(!busy);
    m_btnTelsFileIn->setEnabled(!busy);
    m_btnTelsStop->setEnabled(busy);
}

void TProcessDestinationPage::setEditable(bool editable)
{
    for (QPushButton *b : {m_btnTelsAllDel, m_btnTelsDel, m_btnTelsNoIn, m_btnTelsFileIn, m_btnTelsStop})
        b->setVisible(editable);
    m_btnEdit->setVisible(editable && Cmn::CanGridEdit);
}

void TProcessDestinationPage::showCount(qint64 n)
{
    m_pnlCount->setText(DateTimeUtil::formatCount(n));
}

void TProcessDestinationPage::btnEditToggled(bool down)
{
    m_model.setEditable(down);
    m_sgdMain->setEditTriggers(down ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed
                                    : QAbstractItemView::NoEditTriggers);
    m_sgdMain->setSelectionBehavior(down ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    setTextColour(m_btnEdit, down ? EditDown : QApplication::palette().color(QPalette::ButtonText));
}
