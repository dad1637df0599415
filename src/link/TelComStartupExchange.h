#pragma once

#include "TelComProtocol.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <chrono>
#include <optional>

class QTimer;
class TTelComCommandTurn;
class TTelComLog;

// The start-up exchange with a phone: its own number, then (unless skipped) the incoming-call
// request after a pause; on a serial link the periodic check's own-number request. It runs as
// steps on the main thread's events: each step writes a command or arms the exchange timer and
// returns, so that a slow phone never holds a wait open inside a notification (where every
// further connection would nest one more wait), and the other lines and the windows go on
// meanwhile. It takes the link's command turn only when it is free, trying again every 10 ms
// until the step's deadline, and holds it from the write until the answer or the timeout.
// Main thread only; at most one exchange runs at a time, and a new start cancels the running one.
class TTelComStartupExchange : public QObject
{
    Q_OBJECT
public:
    TTelComStartupExchange(TTelComCommandTurn &turn, TTelComLog &log, QObject *parent = nullptr);

    // The exchange with the phone on socket. fromConnect: it has just connected, and
    // phoneExchanged follows when the exchange is over, whatever its outcome.
    void start(QTcpSocket *socket, bool fromConnect, bool skipRequestCti);
    // A phone whose number is known already (a newcomer that proved it): the pause and the
    // incoming-call request only, or at once phoneExchanged when that is skipped.
    void startAfterOwnNumber(QTcpSocket *socket, bool skipRequestCti);
    // The serial link's check: the own number only; serialNumberKnown when it is known.
    void startSerialCheck();
    // Ends the exchange without a report and gives the turn back.
    void cancel();
    bool running() const { return FState.has_value(); }
    bool isWith(QTcpSocket *socket) const { return FState && FState->socket == socket; }

    // A received line filled the result slot of this kind.
    void answered(TCommandType kind);
    // The number in an own-number answer, trimmed; empty without an answer or for one other
    // than "OK".
    QString ownNumberOf(const std::optional<QString> &result);

signals:
    // The exchange begun at a phone's connection is over; socket is null when it has gone.
    void phoneExchanged(QTcpSocket *socket);
    void serialNumberKnown();

private:
    using Clock = std::chrono::steady_clock;
    struct State
    {
        enum class Step { OwnNumberTurn, OwnNumber, Pause, CtiTurn, Cti };
        QPointer<QTcpSocket> socket;
        bool fromConnect = false; // report the phone when done
        bool serialCheck = false; // the serial link's check: the own number only
        bool skipRequestCti = false;
        Step step = Step::OwnNumberTurn;
        Clock::time_point deadline;
        bool holdsTurn = false;
    };

    void step();
    void write(TCommandType kind, const QString &keyword, int timeoutMs);
    void commandEnded(std::optional<QString> result);
    void finish(bool completed);
    void releaseTurn();

    TTelComCommandTurn &FTurn;
    TTelComLog &FLog;
    QTimer *FTimer;
    std::optional<State> FState;
};
