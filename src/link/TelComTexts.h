#pragma once

#include <QByteArrayView>
#include <QString>

// Every text of the phone link: what travels on the wire and what the link writes to its log.
namespace TelComTexts {

// Commands and the keywords that recognise the phone's lines.
inline const QString CmdGetOwnTellNo = QStringLiteral("AT+CNUM");
inline const QString CmdRequestCti = QStringLiteral("AT+CLIP=1");
inline const QString CmdSendSms = QStringLiteral("AT+SMS");
inline const QString ResultOk = QStringLiteral("OK");
inline const QString ResultError = QStringLiteral("ERROR");
inline const QString TagSmsResponse = QStringLiteral("+SMS:");
inline const QString TagSmsRecieve = QStringLiteral("+SMSRCV:");
inline const QString TagClip = QStringLiteral("+CLIP:");
// TAB LF TAB CR, and its answer TAB LF TAB ACK CR (TCP only).
inline constexpr QByteArrayView KeepAliveCommand("\t\n\t\r", 4);
inline constexpr QByteArrayView KeepAliveAnswer("\t\n\t\x06\r", 5);
// The older Aloha adapter asks for its number with STX "N" ETX.
inline constexpr QByteArrayView AlohaOwnNumberRequest("\x02N\x03", 3);

inline const QString Version = QStringLiteral("3.2.3.39");
inline const QString LogPrefix = QStringLiteral("TelCom");
inline const QString LogExtension = QStringLiteral(".log");
inline const QString LogDatePattern = QStringLiteral("yyyymmdd");

// Errors raised to the caller.
inline const QString ErrLogDirInvalid = QStringLiteral("ログディレクトリが無効です。");
inline const QString ErrPortOpen = QStringLiteral(" ポートをオープンできませんでした。");
inline const QString ErrListIndex = QStringLiteral("インデックスがリストの範囲を超えています");

// Protocol log lines.
inline const QString LogDelimiterRecieve = QStringLiteral("DelimiterRecieve temp=");
inline const QString LogNotOwnNumberEcho = QStringLiteral("自番号取得のエコーコマンドではないので無効 temp=");
inline const QString LogNotCtiEcho = QStringLiteral("1回目の受信でRINGではないので無効");
inline const QString LogNotSmsEcho = QStringLiteral("SMS送信のエコーコマンドではないので無効 temp=");
inline const QString LogDuplicateCall = QStringLiteral("同じ番号で5秒以内着信のため無効 TelNo=");
inline const QString LogSmsResponseBegin = QStringLiteral("TTelCom.ReceiveSMSResponseEvent begin");
inline const QString LogSmsResponseCalled = QStringLiteral("called ReceiveSMSResponseEvent.");
inline const QString LogSmsRecieveBegin = QStringLiteral("TTelCom.ReceiveSMSRecieveEvent begin");
inline const QString LogSmsRecieveCalled = QStringLiteral("called ReceiveSMSRecieveEvent.");
inline const QString LogTelNoCalled = QStringLiteral("Called Received TellNo Event. TelNo=");
inline const QString LogInvalidUtf8 = QStringLiteral("DelimiterRecieve invalid UTF-8, line dropped. Size=");
inline const QString LogOverflow = QStringLiteral("DeviceText overflow, partial line dropped. Size=");
inline const QString LogLateEcho =
    QStringLiteral("DelimiterRecieve late echo, its answer will be dropped. temp=");
inline const QString LogLateAnswer = QStringLiteral("DelimiterRecieve late answer dropped. temp=");
inline const QString LogBlankLines = QStringLiteral("DelimiterRecieve empty lines dropped. Count=");
inline const QString LogLinesNotLogged = QStringLiteral("DelimiterRecieve lines not logged. Count=");
inline const QString LogOverflowEnd = QStringLiteral("DeviceText overflow ended. Dropped=");

// Component log lines.
inline const QString LogErrorMessage = QStringLiteral(" error. Message=");
inline const QString OpGetOwnTellNo = QStringLiteral("GetOwnTellNo");
inline const QString OpRequestCti = QStringLiteral("MobileRequestCTI");
inline const QString LogOwnNumberBegin = QStringLiteral("GetOwnTellNo begin");
inline const QString LogRequestCtiBegin = QStringLiteral("MobileRequestCTI begin");
inline const QString LogSendMsg = QStringLiteral("SendMsg=");
inline const QString LogOwnNumberResult = QStringLiteral("GetOwnTellNo FGetOwnTellNoResult=");
inline const QString LogOwnNumberSelf = QStringLiteral(" FOwnTellNo=");
inline const QString LogRequestCtiResult = QStringLiteral("SendEchoOn FRequestCTIResult=");
inline const QString LogOwnNumberTimeout = QStringLiteral("GetOwnTellNo timeout");
inline const QString LogRequestCtiTimeout = QStringLiteral("MobileRequestCTI TimeOut");
inline const QString LogConnIniBegin = QStringLiteral("TTelCom.TcpClientConnIni begin");
inline const QString LogConnIniEnd = QStringLiteral("TTelCom.TcpClientConnIni end");
inline const QString LogCommandBusy = QStringLiteral("another command of this thread is waiting on the link");
inline const QString LogLinkEnded = QStringLiteral("the link was disconnected");
inline const QString LogNoClient = QStringLiteral("(reason=client disconnected.)");
inline const QString LogCannotSend = QStringLiteral("cannnot send message:");
inline const QString LogCannotSendSms = QStringLiteral("cannnot sms send message:");
inline const QString LogSmsNotSupported = QStringLiteral("この機種ではSMS送信要求をサポートしていません。");
inline const QString LogOwnNumberFailed = QStringLiteral("番号の取得に失敗しました。");
inline const QString LogCtiFailed = QStringLiteral("携帯の着信設定に失敗しました。");
inline const QString LogSmsTimeout = QStringLiteral("SMS送信要求 TimeOut");
inline const QString LogSerialCheckDone = QStringLiteral("dtAndroidのConnectingCheckTimer解除 FOwnTellNo=");

// A new connection to a line with a registered number: its number is asked first.
inline const QString LogNewcomerAsked = QStringLiteral("新しい接続に番号を確認します。 Peer=");
inline const QString LogNewcomerProved = QStringLiteral("登録番号の電話が新しく接続しました。 Peer=");
inline const QString LogNewcomerClosed = QStringLiteral("登録番号を確認できない接続を閉じました。 Peer=");
inline const QString ReasonOtherNumber = QStringLiteral(" 理由=別の番号 TelNo=");
inline const QString ReasonError = QStringLiteral(" 理由=ERROR");
inline const QString ReasonTimeout = QStringLiteral(" 理由=TimeOut");
inline const QString ReasonLeft = QStringLiteral(" 理由=相手が切断");
inline const QString ReasonTooMany = QStringLiteral(" 理由=確認中の接続が上限");
inline const QString ReasonTooMuch = QStringLiteral(" 理由=受信量が上限");
inline const QString ReasonLineClosed = QStringLiteral(" 理由=ポートを閉じた");

} // namespace TelComTexts
