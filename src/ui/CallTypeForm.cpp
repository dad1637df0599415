/*
 * Builds and runs the resume question for a job that already has results. The constructor draws a
 * small diagram of the rows, with sent rows split into success and failure and then the unsent
 * ones, and puts one radio choice under each column. It then disables the choices the offer rules
 * out and preselects the offered one. Select() builds the dialog and lets a test hook answer it or
 * runs it modally; OK yields the checked kind and Cancel yields -1.
 */
#include "CallTypeForm.h"

#include "SendEngine.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

const QString TfrmCallType::Caption = QStringLiteral("送信方法の選択");
const QString TfrmCallType::Prompt = QStringLiteral("既に送信済みです。どこから再開するか選択してください。");

namespace {
const QString TextSent = QStringLiteral("送信済");
const QString TextSuccess = QStringLiteral("成功");
const QString TextFailure = QStringLiteral("失敗");
const QString TextUnsent = QStringLiteral("未送信");
const QString TextNoFailure = QStringLiteral("失敗なし");
const QString TextNoUnsent = QStringLiteral("未送信なし");
const QString Arrow = QStringLiteral("|→");
// The order of these texts is the kind order: 0 first row, 1 failures, 2 unsent. The loop below
// pairs index k with kind k.
const QString ChoiceTexts[3] = {QStringLiteral("先頭行から再開"), QStringLiteral("失敗から再開"),
                                QStringLiteral("未送信から再開")};
const QString TextOk = QStringLiteral("OK");
const QString TextCancel = QStringLiteral("ｷｬﾝｾﾙ");

QLabel *panel(const QString &text, const QString &background, const QString &foreground, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameShape(QFrame::Box);
    l->setMinimumSize(90, 28);
    l->setStyleSheet(QStringLiteral("background-color: %1; color: %2;").arg(background, foreground));
    return l;
}

// A panel whose rows do not exist gets the application's button face, gray text and a new caption,
// so it reads as empty.
void disablePanel(QLabel *l, const QString &text)
{
    l->setText(text);
    const QString face = QApplication::palette().color(QPalette::Button).name();
    l->setStyleSheet(QStringLiteral("background-color: %1; color: gray;").arg(face));
}
} // namespace

TfrmCallType::TfrmCallType(const Engine::TCallTypeOffer &offer, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCallType"));
    setWindowTitle(Caption);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Prompt, this));

    auto *diagram = new QGridLayout;
    // Grid: "送信済" spans columns 0–1 of row 0, with success and failure below it in columns 0 and
    // 1. Unsent spans both rows in column 2, and row 2 puts each choice under the column where its
    // resume point begins.
    diagram->addWidget(panel(TextSent, QStringLiteral("gray"), QStringLiteral("white"), this), 0, 0, 1, 2);
    diagram->addWidget(panel(TextSuccess, QStringLiteral("#87ceeb"), QStringLiteral("black"), this), 1, 0);
    m_pnlFailure = panel(TextFailure, QStringLiteral("yellow"), QStringLiteral("black"), this);
    diagram->addWidget(m_pnlFailure, 1, 1);
    m_pnlUnsent = panel(TextUnsent, QStringLiteral("#fffbf0"), QStringLiteral("black"), this);
    diagram->addWidget(m_pnlUnsent, 0, 2, 2, 1);
    for (int k = 0; k < 3; ++k) {
        auto *row = new QHBoxLayout;
        m_arrows[k] = new QLabel(Arrow, this);
        m_choices[k] = new QRadioButton(ChoiceTexts[k], this);
        row->addWidget(m_arrows[k]);
        row->addWidget(m_choices[k]);
        diagram->addLayout(row, 2, k);
    }
    layout->addLayout(diagram);

    if (!offer.unsentUsable) {
        disablePanel(m_pnlUnsent, TextNoUnsent);
        m_choices[Engine::CallTypes::FromUnsent]->setEnabled(false);
        m_arrows[Engine::CallTypes::FromUnsent]->setEnabled(false);
    }
    if (!offer.failuresUsable) {
        disablePanel(m_pnlFailure, TextNoFailure);
        m_choices[Engine::CallTypes::FromFailures]->setEnabled(false);
        m_arrows[Engine::CallTypes::FromFailures]->setEnabled(false);
    }
    // choose() skips a disabled kind, so if the preselected kind was just disabled nothing is
    // checked and chosen() falls back to FromStart.
    choose(offer.preselected);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnOk = new QPushButton(TextOk, this);
    m_btnOk->setDefault(true);
    auto *cancel = new QPushButton(TextCancel, this);
    buttons->addWidget(m_btnOk);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TfrmCallType::chosen() const
{
    // The three radio buttons share this dialog as parent and so exclude each other; the first
    // checked one is the answer, and FromStart is returned when none is checked.
    for (int k = 0; k < 3; ++k)
        if (m_choices[k]->isChecked())
            return k;
    return Engine::CallTypes::FromStart;
}

void TfrmCallType::choose(int kind)
{
    if (kind >= 0 && kind < 3 && m_choices[kind]->isEnabled())
        m_choices[kind]->setChecked(true);
}

int TfrmCallType::Select(const Engine::TCallTypeOffer &offer, QWidget *parent)
{
    TfrmCallType dialog(offer, parent);
    if (scriptedAnswer)
        return scriptedAnswer(dialog);
    // The dialog lives on the stack, so a scripted answer sees it fully built, with the offer
    // applied, but never shown.
    return dialog.exec() == QDialog::Accepted ? dialog.chosen() : -1;
}
