#include "Dialogs.h"

#include "Cp932.h"
#include "PeltoCmn.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace Dialogs {

namespace {
std::mutex g_scriptMutex;
Script *g_script = nullptr;
std::atomic<Presenter *> g_presenter{nullptr};

// The answer of a dialog nobody answers: the first button of the box, or a cancelled file dialog.
Answer defaultAnswer(const Shown &s)
{
    Answer a;
    a.button = NoButton;
    for (int b : {Ok, Yes, No, Cancel})
        if (s.buttons & b) {
            a.button = b;
            break;
        }
    return a;
}

Script *installedScript()
{
    std::lock_guard lock(g_scriptMutex);
    return g_script;
}

// A program started with PELTOSMS_DIALOG_LOG set (process tests) shows no dialog: each one is
// appended to that file as "kind<TAB>text" in UTF-8 and answered with its first button. Only in
// builds made for the tests (PELTO_TEST_HOOKS): the package's program never answers a question
// such as "delete all?" by itself, whatever its environment holds.
bool recordToEnvLog(const Shown &s, Answer &answer)
{
#if !PELTO_TEST_HOOKS
    Q_UNUSED(s);
    Q_UNUSED(answer);
    return false;
#else
    const QString path = qEnvironmentVariable("PELTOSMS_DIALOG_LOG");
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (f.open(QIODevice::Append)) {
        const char *kind = "info";
        switch (s.icon) {
        case Icon::Warning:
            kind = "warning";
            break;
        case Icon::Error:
            kind = "error";
            break;
        case Icon::Information:
            kind = "info";
            break;
        case Icon::Confirmation:
            kind = "confirm";
            break;
        }
        QString text = s.text;
        text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        f.write(QByteArray(kind) + '\t' + text.toUtf8() + '\n');
    }
    for (int b : {Ok, Yes, No, Cancel})
        if (s.buttons & b) {
            answer.button = b;
            break;
        }
    const QString pathAnswer = qEnvironmentVariable("PELTOSMS_DIALOG_PATH");
    answer.path = pathAnswer;
    return true;
#endif
}

bool scripted(const Shown &s, Answer &answer)
{
    if (Script *script = installedScript()) {
        answer = script->next(s);
        return true;
    }
    return recordToEnvLog(s, answer);
}

} // namespace

Script::Script()
{
    std::lock_guard lock(g_scriptMutex);
    g_script = this;
}

Script::~Script()
{
    std::lock_guard lock(g_scriptMutex);
    if (g_script == this)
        g_script = nullptr;
}

void Script::push(const Answer &a)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(a);
}

std::vector<Shown> Script::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

QStringList Script::texts() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const Shown &s : m_shown)
        out << s.text;
    return out;
}

void Script::clear()
{
    std::lock_guard lock(m_mutex);
    m_shown.clear();
    m_answers.clear();
}

Answer Script::next(const Shown &s)
{
    std::lock_guard lock(m_mutex);
    m_shown.push_back(s);
    if (m_answers.empty())
        return defaultAnswer(s); // unscripted
    Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

QString caption(Icon icon)
{
    switch (icon) {
    case Icon::Warning:
        return QStringLiteral("警告");
    case Icon::Error:
        return QStringLiteral("エラー");
    case Icon::Information:
        return QStringLiteral("情報");
    case Icon::Confirmation:
        return QStringLiteral("確認");
    }
    return {};
}

void installPresenter(Presenter *presenter)
{
    g_presenter.store(presenter);
}

namespace {

// No presenter (a program without windows): the text goes to the standard error.
Answer unpresented(const Shown &s)
{
    std::fprintf(stderr, "%s: %s\n", caption(s.icon).toUtf8().constData(), s.text.toUtf8().constData());
    return defaultAnswer(s);
}

std::atomic<bool> g_unattended{false};
std::atomic<int> g_outsideDepth{0}; // OutsideEvent scopes open (main thread)
std::atomic<int> g_showing{0};      // dialogs the presenter shows now
std::atomic<int> g_notShown{0};
std::atomic<bool> g_countBoxPosted{false};
constexpr int CountBoxRetryMs = 250;

void showNotShownCount();

// The count box follows from the event loop once nothing is on the screen any more (not from
// inside the caller that asked for the box that was not shown).
void postNotShownCount(int delayMs = 0)
{
    if (g_countBoxPosted.exchange(true) && delayMs == 0)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(delayMs, app, &showNotShownCount);
    else
        g_countBoxPosted.store(false);
}

QString kindText(const Shown &s)
{
    return s.kind == Shown::Kind::Message ? caption(s.icon) : QStringLiteral("file dialog");
}

// True when the dialog is not to be shown: it has been logged and its answer is the safe one.
bool withheld(const Shown &s, Presenter *presenter)
{
    if (g_unattended.load()) {
        LogAlways(QStringLiteral("Dialogs.Show skipped while ending. Kind=") + kindText(s) +
                  QStringLiteral(" Text=") + s.text);
        return true;
    }
    if (g_outsideDepth.load() == 0)
        return false;
    if (g_showing.load() == 0 && !(presenter && presenter->modalShowing()))
        return false;
    g_notShown.fetch_add(1);
    LogAlways(QStringLiteral("Dialogs.Show not shown while another dialog shows. Kind=") + kindText(s) +
              QStringLiteral(" Text=") + s.text);
    postNotShownCount();
    return true;
}

// Around every dialog the presenter shows: while one shows, outside events show none.
class Showing
{
public:
    Showing() { g_showing.fetch_add(1); }
    ~Showing() { g_showing.fetch_sub(1); }
};

void showNotShownCount()
{
    const Presenter *p = g_presenter.load();
    if (g_showing.load() > 0 || (p && p->modalShowing())) {
        postNotShownCount(CountBoxRetryMs); // still something on the screen: look again later
        return;
    }
    g_countBoxPosted.store(false);
    const int n = g_notShown.exchange(0);
    if (n > 0 && !g_unattended.load())
        message(Icon::Information, MsgNotShown.arg(n), Ok, nullptr);
}

} // namespace

int safeAnswer(Buttons buttons)
{
    for (int b : {Cancel, No, Ok})
        if (buttons & b)
            return b;
    return NoButton;
}

void setUnattended(bool on)
{
    g_unattended.store(on);
}

bool unattended()
{
    return g_unattended.load();
}

OutsideEvent::OutsideEvent()
{
    g_outsideDepth.fetch_add(1);
}

OutsideEvent::~OutsideEvent()
{
    g_outsideDepth.fetch_sub(1);
}

int notShownCount()
{
    return g_notShown.load();
}

QString shortened(const QString &text)
{
    const QChar ellipsis(0x2026);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (lines.size() > MaxLines) {
        lines = lines.mid(0, MaxLines);
        lines << QString(ellipsis);
    }
    for (QString &line : lines) {
        if (line.size() > MaxLineLength) {
            qsizetype cut = MaxLineLength - 1;
            if (line.at(cut - 1).isHighSurrogate())
                --cut; // never half a character
            line = line.left(cut) + ellipsis;
        }
    }
    return lines.join(QStringLiteral("\r\n"));
}

int message(Icon icon, const QString &text, Buttons buttons, QWidget *parent)
{
    Shown s;
    s.kind = Shown::Kind::Message;
    s.icon = icon;
    s.text = shortened(text);
    s.buttons = buttons;
    Presenter *p = g_presenter.load();
    if (withheld(s, p))
        return safeAnswer(buttons);
    Answer a;
    if (scripted(s, a))
        return a.button;
    if (p) {
        Showing showing;
        return p->message(s, parent);
    }
    return unpresented(s).button;
}

namespace {

QString fileDialog(Shown::Kind kind, const QString &title, const QString &initial, const QString &filter,
                   QWidget *parent, int *filterIndex, const FilterChanged &onFilterChanged = {})
{
    Shown s;
    s.kind = kind;
    s.filterChanged = onFilterChanged;
    s.text = title;
    s.initial = initial;
    s.filter = filter;
    s.buttons = Ok | Cancel;
    Presenter *p = g_presenter.load();
    if (withheld(s, p))
        return {};
    Answer a;
    if (scripted(s, a))
        return a.button == Ok ? a.path : QString();
    if (p) {
        Showing showing;
        return p->file(s, parent, filterIndex);
    }
    unpresented(s);
    return {};
}

} // namespace

QString openFile(const QString &title, const QString &initial, const QString &filter, QWidget *parent,
                 int *filterIndex)
{
    return fileDialog(Shown::Kind::OpenFile, title, initial, filter, parent, filterIndex);
}

QString saveFile(const QString &title, const QString &initial, const QString &filter, QWidget *parent,
                 int *filterIndex, const FilterChanged &onFilterChanged)
{
    return fileDialog(Shown::Kind::SaveFile, title, initial, filter, parent, filterIndex, onFilterChanged);
}

QString folder(const QString &title, const QString &initial, QWidget *parent)
{
    return fileDialog(Shown::Kind::Folder, title, initial, QString(), parent, nullptr);
}

} // namespace Dialogs
