/*
 * Builds the "バージョン情報" box: an icon beside three text lines (product line, the name in bold, and
 * "Ver. " plus TVersion::current()'s text) over one OK button that accepts. The version label is
 * kept as a member so lblVersion() can reach it.
 */
#include "AboutBox.h"

#include "PeltoCmn.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
    , m_lblVersion(new QLabel(QStringLiteral("Ver. ") + TVersion::current().Text, this))
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto *icon = new QLabel(this);
    // The image is loaded from Cmn::ImgDir; if the file cannot be read the pixmap is null and the
    // icon label stays empty.
    icon->setPixmap(QPixmap(Cmn::ImgDir + QStringLiteral("peltosms.png")));
    auto *product = new QLabel(QStringLiteral("SMS送信ソフト"), this);
    auto *name = new QLabel(QStringLiteral("ペルト(SMS版)"), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);

    auto *text = new QVBoxLayout;
    text->addWidget(product);
    text->addWidget(name);
    text->addWidget(m_lblVersion);
    auto *top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(text, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog is fixed at its layout's size hint, grown to at least 300 by 150 in each
    // dimension; a hint of 260×180 gives 300×180.
    setFixedSize(sizeHint().expandedTo(QSize(300, 150)));
}
