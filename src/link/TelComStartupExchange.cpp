#include "TelComStartupExchange.h"

#include "TelComCommandTurn.h"
#include "TelComLog.h"
#include "TelComTexts.h"

#include <QTcpSocket>
#include <QTimer>

using namespace TelComTexts;

namespace {

constexpr int CtiPauseMs = 500;
// The link is busy with another command: the turn is asked for again after this.
constexpr int TurnRetryMs = 10;

} // namespace

TTelComStartupExchange::TTelComStartupExchange(TTelComCommandTurn &turn, TTelComLog &log, QObject *parent)
    : QObject(parent)
    , FTurn(turn)
    , FLog(log)
{
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TTelComStartupExchange::step);
}

void TTelComStartupExchange::start(QTcpSocket *socket, bool fromConnect, bool skipRequestCti)
{
    cancel();
    FLog.writeDebug(LogConnIniBegin);
    FLog.writeDebug(LogOwnNumberBegin);
    State s;
    s.socket = socket;
    s.fromConnect = fromConnect;
    s.skipRequestCti = skipRequestCti;
    s.step = State::Step::OwnNumberTurn;
    s.deadline = Clock::now() + std::chrono::milliseconds(TTelComProtocol::OwnNumberTimeoutMs);
    FState = s;
    step();
}

void TTelComStartupExchange::startAfterOwnNumber(QTcpSocket *socket, bool skipRequestCti)
{
    cancel();
    State s;
    s.socket = socket;
    s.fromConnect = true;
    s.skipRequestCti = skipRequestCti;
    s.step = State::Step::Pause;
    FState = s;
    if (skipRequestCti)
        finish(true);
    else
        FTimer->start(CtiPauseMs);
}

void TTelComStartupExchange::startSerialCheck()
{
    cancel();
    FLog.writeDebug(LogOwnNumberBegin);
    State s;
    s.serialCheck = true;
    s.deadline = Clock::now() + std::chrono::milliseconds(TTelComProtocol::OwnNumberTimeoutMs);
    FState = s;
    step();
}

void TTelComStartupExchange::cancel()
{
    if (!FState)
        return;
    FTimer->stop();
    releaseTurn();
    FState.reset();
}

void TTelComStartupExchange::releaseTurn()
{
    if (!FState || !FState->holdsTurn)
        return;
    FState->holdsTurn = false;
    FTurn.release();
}

void TTelComStartupExchange::write(TCommandType kind, const QString &keyword, int timeoutMs)
{
    FTurn.withProtocol([&](TTelComProtocol &p) { p.beginCommand(kind); });
    QString error;
    const TCommandOutcome outcome = FTurn.writeNow(TTelComProtocol::commandBytes(kind), error);
    if (outcome != TCommandOutcome::Written) {
        if (outcome == TCommandOutcome::NoClient)
            FLog.write(LogCannotSend + keyword + LogNoClient);
        else
            FLog.write((kind == ctGetOwnTellNo ? OpGetOwnTellNo : OpRequestCti) + LogErrorMessage + error);
        commandEnded(std::nullopt);
        return;
    }
    FLog.writeDebug(LogSendMsg + keyword);
    FState->deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    FTimer->start(timeoutMs);
}

void TTelComStartupExchange::step()
{
    if (!FState)
        return;
    State &s = *FState;
    const auto retryOrGiveUp = [&](const QString &timeoutLog) {
        if (Clock::now() >= s.deadline) {
            FLog.write(timeoutLog);
            commandEnded(std::nullopt);
        } else {
            FTimer->start(TurnRetryMs);
        }
    };
    const auto takeTurn = [&] {
        if (!FTurn.tryTake())
            return false;
        s.holdsTurn = true;
        return true;
    };
    switch (s.step) {
    case State::Step::OwnNumberTurn:
        if (!takeTurn())
            return retryOrGiveUp(LogOwnNumberTimeout);
        s.step = State::Step::OwnNumber;
        return write(ctGetOwnTellNo, CmdGetOwnTellNo, TTelComProtocol::OwnNumberTimeoutMs);
    case State::Step::OwnNumber:
        FLog.write(LogOwnNumberTimeout);
        return commandEnded(std::nullopt);
    case State::Step::Pause:
        FLog.writeDebug(LogRequestCtiBegin);
        s.step = State::Step::CtiTurn;
        s.deadline = Clock::now() + std::chrono::milliseconds(TTelComProtocol::RequestCtiTimeoutMs);
        [[fallthrough]];
    case State::Step::CtiTurn:
        if (!takeTurn())
            return retryOrGiveUp(LogRequestCtiTimeout);
        s.step = State::Step::Cti;
        return write(ctMobileReqCti, CmdRequestCti, TTelComProtocol::RequestCtiTimeoutMs);
    case State::Step::Cti:
        FLog.write(LogRequestCtiTimeout);
        return commandEnded(std::nullopt);
    }
}

void TTelComStartupExchange::answered(TCommandType kind)
{
    if (!FState || !FState->holdsTurn ||
        kind != (FState->step == State::Step::Cti ? ctMobileReqCti : ctGetOwnTellNo))
        return;
    commandEnded(FTurn.withProtocol([kind](const TTelComProtocol &p) { return p.result(kind); }));
}

QString TTelComStartupExchange::ownNumberOf(const std::optional<QString> &result)
{
    if (!result)
        return QString();
    const QString self = FTurn.withProtocol([](const TTelComProtocol &p) { return p.selfTelNo(); });
    FLog.writeDebug(LogOwnNumberResult + *result + LogOwnNumberSelf + self);
    return *result == ResultOk ? TTelComProtocol::trimmed(self) : QString();
}

// The command of the current step has its answer, timed out or could not be written.
void TTelComStartupExchange::commandEnded(std::optional<QString> result)
{
    if (!FState)
        return;
    FTimer->stop();
    releaseTurn();
    State &s = *FState;
    const bool ownNumber = s.step == State::Step::OwnNumberTurn || s.step == State::Step::OwnNumber;
    if (ownNumber) {
        if (ownNumberOf(result).isEmpty()) {
            FLog.write(LogOwnNumberFailed);
            return finish(false);
        }
        if (s.serialCheck) {
            FLog.write(LogSerialCheckDone +
                       FTurn.withProtocol([](const TTelComProtocol &p) { return p.selfTelNo(); }));
            FState.reset();
            emit serialNumberKnown();
            return;
        }
        if (s.skipRequestCti)
            return finish(true);
        s.step = State::Step::Pause;
        FTimer->start(CtiPauseMs);
        return;
    }
    if (result)
        FLog.writeDebug(LogRequestCtiResult + *result);
    if (!result || *result != ResultOk)
        FLog.write(LogCtiFailed);
    finish(true);
}

void TTelComStartupExchange::finish(bool completed)
{
    const State s = *FState;
    FState.reset();
    if (completed)
        FLog.writeDebug(LogConnIniEnd);
    if (s.fromConnect)
        emit phoneExchanged(s.socket.data());
}
