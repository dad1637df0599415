#include "ResultJournal.h"

#include "DmCmn.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "PhoneText.h"
#include "SendEngine.h"
#include "TddThread.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

QByteArray enc(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QString dec(const QByteArray &bytes)
{
    return QUrl::fromPercentEncoding(bytes);
}

QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 17);
}

} // namespace

TResultJournal::~TResultJournal()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QString TResultJournal::PathFor(const QString &jobFile)
{
    return jobFile + QStringLiteral(".journal");
}

void TResultJournal::begin(const QString &jobFile, qint32 hisNo, double dtFrom)
{
    {
        std::unique_lock lock(m_mutex);
        m_synced.wait(lock, [this] { return !m_syncing; });
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = PathFor(jobFile);
        m_fd = ::open(QFile::encodeName(m_path).constData(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        m_written = m_durable = 0;
        m_reportedFailure = false;
        if (m_fd < 0)
            throw std::runtime_error(
                QString(QStringLiteral("送信結果の記録ファイルを作成できません。") + m_path).toStdString());
    }
    syncUpTo(append(QStringLiteral("H\t%1\t%2").arg(hisNo).arg(QString::fromLatin1(num(dtFrom)))));
}

void TResultJournal::finish()
{
    std::unique_lock lock(m_mutex);
    m_synced.wait(lock, [this] { return !m_syncing; });
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        QFile::remove(m_path);
    }
}

bool TResultJournal::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

void TResultJournal::failed(const QString &what)
{
    // m_mutex held
    if (m_reportedFailure)
        return;
    m_reportedFailure = true;
    LogAlways(QStringLiteral("TResultJournal.") + what + QStringLiteral(" error. Message=") +
              QString::fromLocal8Bit(strerror(errno)) + QStringLiteral(" File=") + m_path);
}

std::uint64_t TResultJournal::append(const QString &line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return 0;
    // One write of the whole line with O_APPEND: a killed process leaves whole lines or a cut last
    // line, which the replay ignores.
    const ssize_t n = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    if (n != ssize_t(bytes.size())) {
        failed(QStringLiteral("append"));
        return 0;
    }
    return ++m_written;
}

void TResultJournal::syncUpTo(std::uint64_t seq)
{
    if (seq == 0)
        return;
    std::unique_lock lock(m_mutex);
    while (m_durable < seq && m_fd >= 0) {
        if (m_syncing) {
            m_synced.wait(lock);
            continue;
        }
        m_syncing = true;
        const std::uint64_t upTo = m_written;
        const int fd = m_fd;
        lock.unlock();
        const int rc = ::fdatasync(fd);
        lock.lock();
        m_syncing = false;
        if (rc != 0)
            failed(QStringLiteral("sync"));
        m_durable = std::max(m_durable, upTo); // a failed sync is not retried for ever
        m_synced.notify_all();
    }
}

void TResultJournal::sending(int row, qint32 ordNo, const QString &telNo, int line, double dtFrom)
{
    append(QStringLiteral("S\t%1\t%2\t").arg(row).arg(ordNo) + QString::fromLatin1(enc(telNo)) +
           QStringLiteral("\t%1\t").arg(line) + QString::fromLatin1(num(dtFrom)));
}

void TResultJournal::result(int row, qint32 ordNo, const QString &telNo, int resultCd, double dtFrom,
                            qint64 procSec, const QString &execNum, int line, const QString &myTelNo,
                            double dtTo)
{
    const QString text = QStringLiteral("R\t%1\t%2\t").arg(row).arg(ordNo) + QString::fromLatin1(enc(telNo)) +
                         QStringLiteral("\t%1\t").arg(resultCd) + QString::fromLatin1(num(dtFrom)) +
                         QStringLiteral("\t%1\t").arg(procSec) + QString::fromLatin1(enc(execNum)) +
                         QStringLiteral("\t%1\t").arg(line) + QString::fromLatin1(enc(myTelNo)) +
                         QStringLiteral("\t") + QString::fromLatin1(num(dtTo));
    syncUpTo(append(text));
}

void TResultJournal::doNotSend(int row, qint32 ordNo, const QString &telNo)
{
    append(QStringLiteral("X\t%1\t%2\t").arg(row).arg(ordNo) + QString::fromLatin1(enc(telNo)));
}

void RecountJob(TPeltoTelObject &job)
{
    qint32 ok = 0, ng = 0, notCall = 0;
    for (int i = 0; i < job.Count(); ++i) {
        switch (job.Items(i)->ResultCd) {
        case CallResult::Success:
            ++ok;
            break;
        case CallResult::Failure:
            ++ng;
            break;
        case CallResult::DoNotSend:
            ++notCall;
            break;
        default:
            break;
        }
    }
    job.ConOKCnt = ok;
    job.ConNGCnt = ng;
    job.CallCnt = ok + ng;
    job.NotCallCnt = notCall;
    job.TotalCnt = job.Count();
    job.NonCnt = job.TotalCnt - job.CallCnt - notCall;
}

TJournalRecovery RecoverJournal(TPeltoTelObject &job, const QString &jobFile)
{
    TJournalRecovery out;
    QFile f(TResultJournal::PathFor(jobFile));
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return out;
    out.found = true;
    LogAlways(QStringLiteral("RecoverJournal begin File=") + f.fileName());
    const QByteArray all = f.readAll();
    const QList<QByteArray> lines = all.split('\n');
    // The last piece has no end of line: it was cut short (or is empty).
    std::map<int, QList<QByteArray>> pending; // row -> its last "S" record without an answer
    auto rowFits = [&](int row, const QList<QByteArray> &fields) {
        if (row < 0 || row >= job.Count())
            return false;
        const TCallDataObject *r = job.Items(row);
        return r->OrdNo == fields.value(2).toInt() && r->TelNo == dec(fields.value(3));
    };
    for (qsizetype k = 0; k + 1 < lines.size(); ++k) {
        const QList<QByteArray> fields = lines[k].split('\t');
        const QByteArray kind = fields.value(0);
        if (kind == "H" && fields.size() == 3) {
            out.hisNo = fields[1].toInt();
            out.dtFrom = fields[2].toDouble();
            out.lastTime = std::max(out.lastTime, out.dtFrom);
            continue;
        }
        bool okRow = false;
        const int row = fields.value(1).toInt(&okRow);
        if (!okRow || !((kind == "S" && fields.size() == 6) || (kind == "R" && fields.size() == 11) ||
                        (kind == "X" && fields.size() == 4))) {
            ++out.mismatched;
            continue;
        }
        if (!rowFits(row, fields)) {
            ++out.mismatched;
            continue;
        }
        TCallDataObject *r = job.Items(row);
        if (kind == "S") {
            pending[row] = fields;
            out.lastTime = std::max(out.lastTime, fields[5].toDouble());
        } else if (kind == "R") {
            pending.erase(row);
            r->ResultCd = qint16(fields[4].toInt());
            r->ResultNm =
                r->ResultCd == CallResult::Success ? QStringLiteral("成功") : QStringLiteral("失敗");
            r->DtFrom = fields[5].toDouble();
            r->ProcSec = fields[6].toLongLong();
            r->ExecNum = dec(fields[7]);
            r->ChNo = qint16(fields[8].toInt());
            r->MyTelNo = dec(fields[9]);
            out.lastTime = std::max(out.lastTime, fields[10].toDouble());
            out.recovered.push_back({row, r->ResultCd, r->DtFrom, fields[10].toDouble(), r->ChNo, r->MyTelNo,
                                     r->ExecNum.toInt()});
            ++out.results;
        } else {
            r->ResultCd = CallResult::DoNotSend;
            r->ResultNm = QStringLiteral("禁止番号");
            r->DtFrom = 0.0;
            r->ProcSec = -1;
            r->MyTelNo.clear();
            r->ChNo = -1;
            ++out.doNotSend;
        }
    }
    for (const auto &[row, fields] : pending) {
        // The phone may or may not have sent it: never shown as unsent, so that a resume from
        // the unsent rows cannot send it twice.
        TCallDataObject *r = job.Items(row);
        bool isNum = false;
        const int count = r->ExecNum.toInt(&isNum);
        r->ExecNum = QString::number((isNum ? count : 0) + 1);
        r->ResultCd = CallResult::Failure;
        r->ResultNm = JournalTexts::UnknownResult;
        r->DtFrom = fields[5].toDouble();
        r->ProcSec = -1;
        r->ChNo = qint16(fields[4].toInt());
        ++out.unknown;
    }
    RecountJob(job);
    if (job.DtTo == 0.0)
        job.DtTo = out.lastTime;
    LogAlways(QStringLiteral("RecoverJournal end Results=%1 DoNotSend=%2 Unknown=%3 Mismatched=%4 HisNo=%5")
                  .arg(out.results)
                  .arg(out.doNotSend)
                  .arg(out.unknown)
                  .arg(out.mismatched)
                  .arg(out.hisNo));
    return out;
}

int RestoreSendLog(const TPeltoTelObject &job, const TJournalRecovery &recovery)
{
    if (recovery.recovered.empty())
        return 0;
    TLineConnection conn(TdmCmn::ConnectionParams());
    int inserted = 0;
    for (const TRecoveredResult &r : recovery.recovered) {
        const TCallDataObject *row = job.Items(r.row);
        const QString telNo = NormalizeTelNo(row->TelNo); // the send log holds the number as sent
        conn.database.open();
        conn.query.setSql(QStringLiteral("select count(*) from LOG_T where HIS_NO = ") +
                          QString::number(recovery.hisNo) + QStringLiteral(" and TEL_NO = ") +
                          QuotedSql(telNo) + QStringLiteral(" and DT_FROM = ") + SqlDateTime(r.dtFrom));
        conn.query.open();
        const bool present = !conn.query.eof() && conn.query.field(0).asString().toInt() > 0;
        conn.query.close();
        conn.database.close();
        if (present)
            continue;
        TDiaLog log;
        log.CH_NO = std::max(0, r.chNo); // 0: no line was taken (a number that cannot be sent)
        log.MY_TEL_NO = r.myTelNo;
        log.DT_FROM = r.dtFrom;
        log.DT_TO = r.dtTo;
        log.TEL_NO = telNo;
        log.CUST_NAME = row->CustName;
        log.ZIP_CD = row->ZipCd;
        log.ADDRESS = row->Address;
        log.MESSAGE =
            Engine::TSendEngine::FillMessageTags(job.Message, row->CustName, row->ZipCd, row->Address);
        log.RESULT_CD = qint16(r.resultCd);
        log.RESULT_NM = Engine::ResultName(r.resultCd);
        log.EXEC_NUM = r.execNum;
        log.HIS_NO = recovery.hisNo;
        if (TdmCmn::InsertDialLog(conn, log))
            ++inserted;
    }
    LogAlways(QStringLiteral("RestoreSendLog Inserted=") + QString::number(inserted));
    return inserted;
}
