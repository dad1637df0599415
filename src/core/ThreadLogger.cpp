#include "ThreadLogger.h"

#include "Cp932.h"
#include "DateTimeUtil.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

QString withTrailingSeparator(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder;
}

QString withLeadingDot(QString ext)
{
    if (!ext.startsWith(QLatin1Char('.')))
        ext.prepend(QLatin1Char('.'));
    return ext;
}

} // namespace

TThreadLogger::TThreadLogger(const QString &folder, const QString &namePrefix, const QString &extension,
                             bool timeStamps, const QString &fileDatePattern)
    : m_folder(withTrailingSeparator(folder))
    , m_prefix(namePrefix)
    , m_extension(withLeadingDot(extension))
    , m_timeStamps(timeStamps)
    , m_datePattern(fileDatePattern)
    , m_thread([this] { run(); })
{}

TThreadLogger::~TThreadLogger()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TThreadLogger::setClock(Clock clock)
{
    std::lock_guard lock(m_clockMutex);
    m_clock = std::move(clock);
}

QDateTime TThreadLogger::currentTime() const
{
    std::lock_guard lock(m_clockMutex);
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QString TThreadLogger::fileNameAt(const QDateTime &when) const
{
    if (m_datePattern.isEmpty())
        return m_folder + m_prefix + m_extension;
    return m_folder + m_prefix + QLatin1Char('_') + DateTimeUtil::format(m_datePattern, when) + m_extension;
}

QString TThreadLogger::escapeControls(const QString &message)
{
    const auto needsEscape = [](char16_t c) {
        return (c < 0x20 && c != u'\t') || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
    };
    qsizetype i = 0;
    const qsizetype n = message.size();
    const QChar *d = message.constData();
    while (i < n && !needsEscape(d[i].unicode()))
        ++i;
    if (i == n)
        return message;
    QString out;
    out.reserve(n + 16);
    out.append(d, i);
    for (; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (!needsEscape(c)) {
            out.append(d[i]);
        } else if (c == u'\r') {
            out.append(QLatin1StringView("\\r"));
        } else if (c == u'\n') {
            out.append(QLatin1StringView("\\n"));
        } else {
            char buf[12];
            if (c < 0x100)
                std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
            else
                std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
            out.append(QLatin1StringView(buf));
        }
    }
    return out;
}

QString TThreadLogger::stamped(const QString &message) const
{
    if (!m_timeStamps)
        return message;
    const QDateTime t = currentTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%03d ", d.year(), d.month(), d.day(),
                  tm.hour(), tm.minute(), tm.second(), tm.msec());
    QString line;
    line.reserve(24 + message.size());
    line += QLatin1StringView(stamp);
    line += message;
    return line;
}

void TThreadLogger::setCapacity(qsizetype maxLines, qsizetype maxChars)
{
    std::lock_guard lock(m_mutex);
    m_maxLines = std::max<qsizetype>(1, maxLines);
    m_maxChars = std::max<qsizetype>(1, maxChars);
}

quint64 TThreadLogger::droppedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_droppedTotal;
}

void TThreadLogger::Add(const QString &message) noexcept
{
    try {
        {
            // A full queue drops at once, before any work is spent on the line.
            std::lock_guard lock(m_mutex);
            if (qsizetype(m_queue.size()) >= m_maxLines || m_queuedChars >= m_maxChars) {
                ++m_droppedPending;
                ++m_droppedTotal;
                return;
            }
        }
        QString line = stamped(escapeControls(message));
        {
            std::lock_guard lock(m_mutex);
            if (qsizetype(m_queue.size()) >= m_maxLines || m_queuedChars >= m_maxChars) {
                ++m_droppedPending;
                ++m_droppedTotal;
                return;
            }
            m_queuedChars += line.size();
            m_queue.push_back(std::move(line));
            ++m_queuedCount;
        }
        m_wake.notify_one();
    } catch (...) {
        // a line that cannot be queued is dropped
    }
}

void TThreadLogger::Flush()
{
    std::unique_lock lock(m_mutex);
    const quint64 target = m_queuedCount;
    m_written.wait(lock, [&] { return m_writtenCount >= target; });
}

void TThreadLogger::run()
{
    std::vector<QString> batch;
    for (;;) {
        bool stopping;
        quint64 dropped;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty() || m_droppedPending > 0; });
            stopping = m_stop;
            batch.swap(m_queue);
            m_queuedChars = 0;
            dropped = std::exchange(m_droppedPending, 0);
        }
        const size_t taken = batch.size();
        // The lines were dropped after every line of this batch had been queued.
        if (dropped > 0)
            batch.push_back(stamped(QStringLiteral("TThreadLogger lines dropped (queue full). Count=") +
                                    QString::number(dropped)));
        writeBatch(batch);
        {
            std::lock_guard lock(m_mutex);
            m_writtenCount += taken;
            batch.clear();
            if (stopping && m_queue.empty()) {
                m_written.notify_all();
                return;
            }
        }
        m_written.notify_all();
    }
}

// Appends the lines in order. Each line's file name is taken when it is written; a run of
// lines with the same name shares one open and close of the file.
void TThreadLogger::writeBatch(std::vector<QString> &lines)
{
    size_t i = 0;
    while (i < lines.size()) {
        const QString name = fileNameAt(currentTime());
        QByteArray bytes;
        size_t j = i;
        // Group lines while the file name stays the same; re-check the name every line only
        // when the clock could have moved to another file (cheap: compare the hour text).
        for (; j < lines.size(); ++j) {
            if (j > i && fileNameAt(currentTime()) != name)
                break;
            bytes += Cp932::fromUnicode(lines[j]);
            bytes += "\r\n";
        }
        try {
            const QByteArray path = name.toLocal8Bit();
            if (FILE *f = std::fopen(path.constData(), "ab")) {
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
                std::fclose(f);
            }
            // when the file cannot be opened, the lines are dropped
        } catch (...) {
        }
        i = j;
    }
}

void TLoggerSlot::set(std::shared_ptr<TThreadLogger> logger)
{
    std::shared_ptr<TThreadLogger> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_logger, std::move(logger));
    }
    // the previous logger ends here (outside the lock) unless someone still adds to it
}

std::shared_ptr<TThreadLogger> TLoggerSlot::release()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_logger, nullptr);
}

std::shared_ptr<TThreadLogger> TLoggerSlot::get() const
{
    std::lock_guard lock(m_mutex);
    return m_logger;
}

void TLoggerSlot::Add(const QString &message) noexcept
{
    if (const std::shared_ptr<TThreadLogger> logger = get())
        logger->Add(message);
}
