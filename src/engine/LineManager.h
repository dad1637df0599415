#pragma once

#include "TelComList.h"
#include "TelComMain.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>

class QTimer;

// The configured phones as lines: builds one link per device of section ADAPTA, connects them,
// logs their notifications, checks every 10 seconds which lines are usable (reconnecting those
// that are not active) and reports the overall state for the status bar. Main thread only; no
// widgets, so the command-line tool can run lines too.
//
// Nothing here lets events run: the handlers of the links' notifications run inside the links'
// socket notifications, where a nested event loop could close and free the very connection the
// link is working with. They only log, show the event and queue a refresh.
class TLineManager : public QObject
{
    Q_OBJECT
public:
    // Line states of GetTelComStatus.
    enum LineStatus { StatusConnected = 0, StatusWaiting = 1, StatusUnusable = 2, StatusUnknown = 5 };

    explicit TLineManager(QObject *parent = nullptr);
    ~TLineManager() override; // disconnects and frees every link

    TTelComList &TelComList() { return FTelComList; }
    int Count() const { return FTelComList.Count(); }
    TTelCom *Item(int i) const { return FTelComList.Items(i); }
    QTimer *AndroidTimer() const { return FAndroidTimer; }

    // A new link owned by the manager with the owner handlers attached; not connected and not
    // in the list yet.
    TTelCom *NewTelCom();
    // Connects a link with the line settings (its PortNo and the device type of its Tag).
    // Raises TTelComError like TTelCom::Connect.
    static void ConnectLine(TTelCom *link);
    // Builds a link per ADAPTA entry, in file order, and connects each; a failed Connect is
    // logged and the link still takes its line number. After all devices, one error message when
    // any failed. Returns false when any failed.
    bool LoadDeviceList();
    LineStatus GetTelComStatus(int i);
    // The 10-second refresh. It never lets events run, so it may be called from anywhere; the
    // link handlers ask for it through RequestRefresh.
    void AndroidTimerTimer();
    // A refresh as soon as the main thread is back in its event loop; requests made before it
    // runs come to one refresh.
    void RequestRefresh();
    // Disconnects every link in list order; from now on notifications no longer refresh.
    void DisConnectTelComList();

    // Device list editing (device window).
    TTelCom *FindTelComByPort(int port) const;
    int IndexOfPort(int port) const;
    // Removes the link from the list, disconnects and frees it.
    void RemoveTelCom(TTelCom *link);
    // Sorts the list by port, sets DeviceSettingsChanged and writes section ADAPTA.
    void SaveDeviceList();
    // True once the device list was saved: the lines in use stay those of the start, and job starts
    // are refused until the program starts again.
    bool DeviceSettingsChanged() const { return FDeviceSettingsChanged; }

    // The number of lines of the configuration file: ADAPTA/COUNT, blanks around it ignored, 0 when
    // it is missing, not a number or below 0. The one reader of that key.
    static int ConfiguredLineCount();

    // What the status bar shows.
    QString LastNgPorts() const { return FLastNgPorts; }
    int LastLinkCount() const { return FLastLinkCount; }
    QString LineStateText() const { return FLineStateText; } // panel 1, with its five blanks
    QString LampFile() const { return FLampFile; }
    QString LastEventText() const { return FLastEventText; } // panel 0

    static const QString MsgConnectFailed;
    static const QString TextNotConfigured;
    static const QString TextAllUsable;
    static const QString LampNotUsable;
    static const QString LampAllUsable;
    static const QString Indent;

signals:
    // Panel 0: the last link event.
    void eventText(const QString &text);
    // Panel 1 and the lamp changed.
    void lineStateChanged(const QString &text, const QString &lampFile);

private:
    void TelComReceivedTelNo(TTelCom *sender, const QString &telNo, qint16 subPort);
    void ReceiveSMSResponse(TTelCom *sender, const QString &phoneNo, const QString &centerTime,
                            const QString &message);
    void ReceiveSMSRecieve(TTelCom *sender, const QString &phoneNo, const QString &message);
    void SMSErrEvent(TTelCom *sender, int errors);
    void TelComTcpConnect(TTelCom *sender, QTcpSocket *socket);
    void TelComTcpDisconnect(TTelCom *sender, QTcpSocket *socket);
    void TelComTcpError(TTelCom *sender, QTcpSocket *socket, TErrorEvent event, int *errorCode);
    void ShowEvent(TTelCom *sender, const QString &text);
    void Refresh();

    TTelComList FTelComList;
    QTimer *FAndroidTimer;
    QString FLastNgPorts;
    int FLastLinkCount = 0;
    QString FLineStateText;
    QString FLampFile;
    QString FLastEventText;
    QTimer *FRefreshTimer; // zero-time single shot behind RequestRefresh
    bool FClosing = false;
    bool FInRefresh = false;
    bool FDeviceSettingsChanged = false;
};
