#include "LineManager.h"

#include "Dialogs.h"
#include "PeltoCmn.h"

#include <QTimer>

const QString TLineManager::MsgConnectFailed =
    QStringLiteral("携帯電話への接続に失敗しました。\r\n通信設定、携帯電話との接続状態を確認してください。");
const QString TLineManager::TextNotConfigured = QStringLiteral("通信未設定");
const QString TLineManager::TextAllUsable = QStringLiteral("通信有効");
const QString TLineManager::LampNotUsable = QStringLiteral("LED1ON.BMP");
const QString TLineManager::LampAllUsable = QStringLiteral("LED2ON.BMP");
const QString TLineManager::Indent = QStringLiteral("     ");

namespace {
const QString SectionAdapta = QStringLiteral("ADAPTA");
constexpr int ConnectingCheckInterval = 30000;

int IniInt(const QString &key, int def)
{
    bool ok = false;
    const int v = ReadIniString(SectionAdapta, key, QString::number(def)).trimmed().toInt(&ok);
    return ok ? v : def;
}

QString PortOf(const TTelCom *link)
{
    return QString::number(link ? link->PortNo() : -1);
}

// The log line of the connect, disconnect and error handlers.
QString DeviceDetails(const TTelCom *link)
{
    const QString blank = QStringLiteral("　");
    return QStringLiteral("TEL:") + link->SelfTelNo() + blank + QStringLiteral("名称:") + link->DispName() +
           blank + QStringLiteral("MyDevIdx:") + QString::number(link->Tag()) + blank;
}
} // namespace

TLineManager::TLineManager(QObject *parent)
    : QObject(parent)
    , FAndroidTimer(new QTimer(this))
    , FLineStateText(Indent + TextNotConfigured)
    , FLampFile(LampNotUsable)
    , FRefreshTimer(new QTimer(this))
{
    FAndroidTimer->setInterval(10000);
    connect(FAndroidTimer, &QTimer::timeout, this, &TLineManager::AndroidTimerTimer);
    FRefreshTimer->setSingleShot(true);
    FRefreshTimer->setInterval(0);
    connect(FRefreshTimer, &QTimer::timeout, this, &TLineManager::AndroidTimerTimer);
}

TLineManager::~TLineManager()
{
    // Disconnecting the links below reports each phone leaving; nobody outside may hear of it from
    // a manager that is going away (a receiver may already be gone).
    blockSignals(true);
    FAndroidTimer->stop();
    FRefreshTimer->stop();
    if (!FClosing)
        DisConnectTelComList();
    FTelComList.Clear();
    // The links are children of the manager and go with it.
}

TTelCom *TLineManager::NewTelCom()
{
    auto *link = new TTelCom(this);
    connect(link, &TTelCom::OnReceivedTelNo, this, &TLineManager::TelComReceivedTelNo);
    connect(link, &TTelCom::OnReceiveSMSResponse, this, &TLineManager::ReceiveSMSResponse);
    connect(link, &TTelCom::OnReceiveSMSRecieve, this, &TLineManager::ReceiveSMSRecieve);
    connect(link, &TTelCom::OnError, this, &TLineManager::SMSErrEvent);
    connect(link, &TTelCom::OnTcpClientConnect, this, &TLineManager::TelComTcpConnect);
    connect(link, &TTelCom::OnTcpClientDisconnect, this, &TLineManager::TelComTcpDisconnect);
    connect(link, &TTelCom::OnTcpClientError, this, &TLineManager::TelComTcpError);
    return link;
}

void TLineManager::ConnectLine(TTelCom *link)
{
    link->Connect(link->PortNo(), TDeviceType(DeviceIndexToType(link->Tag())), true, ConnectingCheckInterval,
                  Cmn::LogDir, true);
}

int TLineManager::ConfiguredLineCount()
{
    const int count = IniInt(QStringLiteral("COUNT"), 0);
    return count > 0 ? count : 0;
}

bool TLineManager::LoadDeviceList()
{
    const int count = ConfiguredLineCount();
    bool anyError = false;
    for (int n = 1; n <= count; ++n) {
        const QString k = QString::number(n);
        TTelCom *link = NewTelCom();
        link->setPortNo(IniInt(QStringLiteral("PORT_NO_") + k, -1));
        link->setDispName(ReadIniString(SectionAdapta, QStringLiteral("DISP_NAME_") + k));
        link->setReadName(ReadIniString(SectionAdapta, QStringLiteral("READ_NAME_") + k));
        link->setTag(IniInt(QStringLiteral("DEVICE_INDEX_") + k, -1));
        try {
            ConnectLine(link);
        } catch (const std::exception &e) {
            LogAlways(QStringLiteral("Android Connectエラー port=") + PortOf(link) +
                      QStringLiteral(" E.Message=") + QString::fromUtf8(e.what()));
            anyError = true;
        }
        FTelComList.Add(link);
    }
    if (anyError)
        Dialogs::error(MsgConnectFailed);
    return !anyError;
}

TLineManager::LineStatus TLineManager::GetTelComStatus(int i)
{
    LineStatus state = StatusUnknown;
    try {
        TTelCom *link = FTelComList.Items(i);
        if (link->Active()) {
            if (link->Connecting() && link->ClientConnecting()) {
                LogDebug(QStringLiteral("GetTelComStatus: 接続中 SelfTelNo=") + link->SelfTelNo());
                state = StatusConnected;
            } else if (link->Connecting()) {
                state = StatusWaiting;
            } else {
                LogDebug(QStringLiteral("GetTelComStatus: 切断中（起動時は成功）"));
                state = StatusUnusable;
            }
        } else {
            try {
                ConnectLine(link);
                LogDebug(QStringLiteral("GetTelComStatus: 接続待ち"));
                state = StatusWaiting;
            } catch (const std::exception &e) {
                state = StatusUnusable;
                LogAlways(QStringLiteral("スマホ・ポート:") + PortOf(link) + QStringLiteral(" 接続エラー: ") +
                          QString::fromUtf8(e.what()));
            }
        }
    } catch (const std::exception &e) {
        LogDebug(QStringLiteral("GetTelComStatus error:") + QString::fromUtf8(e.what()));
    }
    return state;
}

void TLineManager::RequestRefresh()
{
    if (!FClosing && !FRefreshTimer->isActive())
        FRefreshTimer->start();
}

void TLineManager::AndroidTimerTimer()
{
    if (FClosing)
        return;
    // A refresh asked for from inside a refresh (a Connect below closes connections, and their
    // handlers ask for one) runs after it, never nested in it.
    if (FInRefresh) {
        RequestRefresh();
        return;
    }
    FRefreshTimer->stop(); // this refresh serves every request made so far
    FInRefresh = true;
    Refresh();
    FInRefresh = false;
}

void TLineManager::Refresh()
{
    QString ng;
    // No events run in here: the windows stay responsive because a pass only looks at flags and
    // reconnects the links that are not active, which returns at once.
    for (int i = 0; i < FTelComList.Count(); ++i) {
        try {
            if (FClosing)
                break;
            if (GetTelComStatus(i) != StatusConnected) {
                if (!ng.isEmpty())
                    ng += QLatin1Char(',');
                ng += QString::number(FTelComList.Items(i)->PortNo());
            }
        } catch (const std::exception &e) {
            LogDebug(QStringLiteral("AndroidTimerTimer1 error:") + QString::fromUtf8(e.what()));
        }
    }
    try {
        const int count = FTelComList.Count();
        if (ng == FLastNgPorts && count == FLastLinkCount)
            return;
        FLastNgPorts = ng;
        FLastLinkCount = count;
        QString text;
        if (count == 0) {
            text = TextNotConfigured;
            FLampFile = LampNotUsable;
        } else if (!ng.isEmpty()) {
            text = QStringLiteral("通信無効(") + ng + QLatin1Char(')');
            FLampFile = LampNotUsable;
        } else {
            text = TextAllUsable;
            FLampFile = LampAllUsable;
        }
        FLineStateText = Indent + text;
        emit lineStateChanged(FLineStateText, FLampFile);
    } catch (const std::exception &e) {
        LogDebug(QStringLiteral("AndroidTimerTimer2 error:") + QString::fromUtf8(e.what()));
    }
}

void TLineManager::DisConnectTelComList()
{
    LogDebug(QStringLiteral("TfrmMain.DisConnectTelComList"));
    FClosing = true;
    FAndroidTimer->stop();
    FRefreshTimer->stop();
    for (int i = 0; i < FTelComList.Count(); ++i) {
        TTelCom *link = FTelComList.Items(i);
        try {
            link->Disconnect();
        } catch (const std::exception &e) {
            LogAlways(PortOf(link) + QStringLiteral(" TelCom切断エラー: ") + QString::fromUtf8(e.what()));
        }
    }
}

TTelCom *TLineManager::FindTelComByPort(int port) const
{
    const int i = IndexOfPort(port);
    return i >= 0 ? FTelComList.Items(i) : nullptr;
}

int TLineManager::IndexOfPort(int port) const
{
    for (int i = 0; i < FTelComList.Count(); ++i)
        if (FTelComList.Items(i)->PortNo() == port)
            return i;
    return -1;
}

void TLineManager::RemoveTelCom(TTelCom *link)
{
    for (int i = 0; i < FTelComList.Count(); ++i) {
        if (FTelComList.Items(i) == link) {
            FTelComList.Delete(i);
            break;
        }
    }
    // No notification of this link may reach the manager any more (Disconnect reports the
    // phone leaving, and the refresh must not connect it again).
    disconnect(link, nullptr, this, nullptr);
    link->Disconnect();
    delete link;
}

void TLineManager::SaveDeviceList()
{
    FTelComList.Sort();
    FDeviceSettingsChanged = true;
    WriteIniString(SectionAdapta, QStringLiteral("COUNT"), QString::number(FTelComList.Count()));
    for (int i = 0; i < FTelComList.Count(); ++i) {
        const TTelCom *link = FTelComList.Items(i);
        const QString k = QString::number(i + 1);
        WriteIniString(SectionAdapta, QStringLiteral("PORT_NO_") + k, QString::number(link->PortNo()));
        WriteIniString(SectionAdapta, QStringLiteral("DISP_NAME_") + k, link->DispName());
        WriteIniString(SectionAdapta, QStringLiteral("READ_NAME_") + k, link->ReadName());
        WriteIniString(SectionAdapta, QStringLiteral("DEVICE_INDEX_") + k, QString::number(link->Tag()));
    }
}

void TLineManager::ShowEvent(TTelCom *sender, const QString &text)
{
    FLastEventText = text;
    emit eventText(text);
    LogAlways(text + DeviceDetails(sender));
}

void TLineManager::TelComReceivedTelNo(TTelCom *sender, const QString &telNo, qint16)
{
    LogDebug(QStringLiteral("TfrmFrame.TelComReceivedTelNo TellNo=") + telNo + QStringLiteral(" PortNo=") +
             PortOf(sender));
}

void TLineManager::ReceiveSMSResponse(TTelCom *sender, const QString &phoneNo, const QString &centerTime,
                                      const QString &message)
{
    LogDebug(QStringLiteral("TfrmFrame.ReceiveSMSResponse ") + message + QStringLiteral(" CenterTime=") +
             centerTime + QStringLiteral(" PhoneNo=") + phoneNo + QStringLiteral(" PortNo=") +
             PortOf(sender));
}

void TLineManager::ReceiveSMSRecieve(TTelCom *sender, const QString &phoneNo, const QString &message)
{
    LogDebug(QStringLiteral("TfrmFrame.ReceiveSMSRecieve ") + message + QStringLiteral(" PhoneNo=") +
             phoneNo + QStringLiteral(" PortNo=") + PortOf(sender));
}

void TLineManager::SMSErrEvent(TTelCom *sender, int errors)
{
    LogAlways(QStringLiteral("TfrmFrame.SMSErrEvent ") + QString::number(errors) +
              QStringLiteral(" PortNo=") + PortOf(sender));
}

// The link raises this after the phone was asked for its number (its start-up exchange, or the
// check of a newcomer on a line with a registered number), and its connection check asks again
// while the number is unknown. The phone is not asked once more here: that would be a wait
// inside a link notification.
void TLineManager::TelComTcpConnect(TTelCom *sender, QTcpSocket *)
{
    if (!sender)
        return;
    try {
        ShowEvent(sender,
                  QStringLiteral("PORT:") + PortOf(sender) + QStringLiteral(" のTCP通信が接続されました。 "));
        RequestRefresh();
    } catch (const std::exception &e) {
        LogDebug(QStringLiteral("TfrmFrame.TelComTcpConnect error. Message=") + QString::fromUtf8(e.what()));
    }
}

void TLineManager::TelComTcpDisconnect(TTelCom *sender, QTcpSocket *)
{
    if (!sender)
        return;
    try {
        ShowEvent(sender,
                  QStringLiteral("PORT:") + PortOf(sender) + QStringLiteral(" のTCP通信が切断されました。 "));
        RequestRefresh();
    } catch (const std::exception &e) {
        LogDebug(QStringLiteral("TfrmFrame.TelComTcpDisconnect error. Message=") +
                 QString::fromUtf8(e.what()));
    }
}

void TLineManager::TelComTcpError(TTelCom *sender, QTcpSocket *, TErrorEvent, int *errorCode)
{
    if (!sender || !errorCode)
        return;
    try {
        ShowEvent(sender, QStringLiteral("PORT:") + PortOf(sender) +
                              QStringLiteral(" のTCP通信でエラーが発生しました。(") +
                              QString::number(*errorCode) + QStringLiteral(") "));
    } catch (const std::exception &e) {
        LogDebug(QStringLiteral("TfrmFrame.TelComTcpError error. Message=") + QString::fromUtf8(e.what()));
    }
    *errorCode = 0;
}
