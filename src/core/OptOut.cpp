#include "OptOut.h"

namespace OptOut {

QString Fold(const QString &text)
{
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded().trimmed();
}

namespace {

bool negated(QStringView rest)
{
    qsizetype i = 0;
    while (i < rest.size() &&
           (rest.at(i).isSpace() || rest.at(i) == QChar(0x3001) || rest.at(i) == QLatin1Char(',')))
        ++i;
    rest = rest.sliced(i);
    for (const QString &n : Negations)
        if (rest.startsWith(n))
            return true;
    return false;
}

} // namespace

QString MatchingWord(const QString &reply, const QStringList &words)
{
    const QString folded = Fold(reply);
    if (folded.isEmpty())
        return {};
    for (const QString &word : words) {
        const QString w = Fold(word);
        if (w.isEmpty() || !folded.startsWith(w))
            continue;
        if (!negated(QStringView(folded).sliced(w.size())))
            return word;
    }
    return {};
}

QString JoinWords(const QStringList &words)
{
    QStringList kept;
    for (const QString &w : words) {
        for (const QString &part : w.split(QLatin1Char(','))) {
            const QString t = part.trimmed();
            if (!t.isEmpty())
                kept << t;
        }
    }
    return kept.join(QLatin1Char(','));
}

QStringList SplitWords(const QString &stored)
{
    QStringList words;
    for (const QString &part : stored.split(QLatin1Char(','))) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            words << t;
    }
    return words;
}

} // namespace OptOut
