#include "ThreadLogger.h"

#include "Cp932.h"
#include "DateTimeUtil.h"

#include <cstdio>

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

void TThreadLogger::Add(const QString &message) noexcept
{
    try {
        QString line;
        if (m_timeStamps) {
            const QDateTime t = currentTime();
            const QDate d = t.date();
            const QTime tm = t.time();
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%03d ", d.year(), d.month(),
                          d.day(), tm.hour(), tm.minute(), tm.second(), tm.msec());
            line.reserve(24 + message.size());
            line += QLatin1StringView(stamp);
            line += message;
        } else {
            line = message;
        }
        {
            std::lock_guard lock(m_mutex);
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
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            stopping = m_stop;
            batch.swap(m_queue);
        }
        writeBatch(batch);
        {
            std::lock_guard lock(m_mutex);
            m_writtenCount += batch.size();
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
