#include "FrameForm.h"

#include "PeltoCmn.h"
#include "Platform.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>

namespace {
const QString MenuFile = QStringLiteral("ファイル(&F)");
const QString ActionExit = QStringLiteral("終了(&X)");
const QString LineStateInitial = QStringLiteral("     通信未設定");
const QString VersionPrefix = QStringLiteral("SMS版 Version ");
} // namespace

TfrmFrame::TfrmFrame(QWidget *parent)
    : QMainWindow(parent)
    , m_mdi(new QMdiArea(this))
    , m_handOver(new THandOverServer(this))
{
    setObjectName(QStringLiteral("frmFrame"));
    setWindowTitle(Cmn::AppTitle);
    resize(860, 715);
    if (const QScreen *screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_mdi->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(m_mdi);

    QMenu *file = menuBar()->addMenu(MenuFile);
    QAction *exit = file->addAction(ActionExit);
    connect(exit, &QAction::triggered, this, &QWidget::close);

    static const int widths[3] = {400, 180, 50};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setMinimumWidth(widths[i]);
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        statusBar()->addWidget(m_panels[i], i == 2 ? 1 : 0);
    }
    m_panels[1]->setText(LineStateInitial);
    m_panels[2]->setText(VersionPrefix + TVersion::current().Text);

    connect(m_handOver, &THandOverServer::pathReceived, this, &TfrmFrame::OnCopyData);
    if (!m_handOver->listen())
        LogAlways(QStringLiteral("TfrmFrame.FormCreate hand-over listen error."));
}

TfrmFrame::~TfrmFrame() = default;

QLabel *TfrmFrame::statusPanel(int index) const
{
    return (index >= 0 && index < 3) ? m_panels[index] : nullptr;
}

void TfrmFrame::OnCopyData(const QString &path)
{
    LogAlways(QStringLiteral("TfrmFrame.OnCopyData DataFilePath=") + path);
    emit jobFileHandedOver(path);
}
