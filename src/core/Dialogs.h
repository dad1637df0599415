#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>

class QWidget;

// Every message box, question and file or folder dialog of the program goes through here.
// Tests install a script that records what would have been shown and gives the answers. The
// windows themselves live in the ui library, which installs them at program start
// (Dialogs::installWidgets() in DialogWidgets.h); this part needs no widgets.
namespace Dialogs {

enum class Icon { Warning, Error, Information, Confirmation };
enum Button {
    NoButton = 0,
    Ok = 0x1,
    Cancel = 0x2,
    Yes = 0x4,
    No = 0x8,
};
using Buttons = int;

// One dialog as it was asked for.
struct Shown
{
    enum class Kind { Message, OpenFile, SaveFile, Folder } kind = Kind::Message;
    Icon icon = Icon::Information;
    QString text; // message text, or the dialog title
    Buttons buttons = Ok;
    QString initial; // file dialogs: proposed path or folder
    QString filter;
    // Save dialogs: given the file name being typed and the newly selected filter (1-based), the
    // name to show instead (for instance with that filter's extension). May be empty.
    std::function<QString(const QString &name, int filterIndex)> filterChanged;
};

// Answers given to dialogs while a script is installed. A message answer is a Button; a file or
// folder answer is a path (empty: cancelled).
struct Answer
{
    int button = Ok;
    QString path;
};

class Script
{
public:
    Script();
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    void answer(int button) { push({button, {}}); }
    void answerPath(const QString &path) { push({Ok, path}); }
    void push(const Answer &a);

    // Everything shown while the script was installed, oldest first.
    std::vector<Shown> shown() const;
    QStringList texts() const;
    void clear();

    Answer next(const Shown &s);

private:
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
};

// What shows a dialog when no script answers it. The program installs the widget one at start.
class Presenter
{
public:
    virtual ~Presenter() = default;
    // A message box; returns the Button chosen.
    virtual int message(const Shown &shown, QWidget *parent) = 0;
    // A file or folder dialog (shown.kind); returns the chosen path, empty when cancelled.
    // filterIndex (1-based, may be null) gives and receives the selected filter.
    virtual QString file(const Shown &shown, QWidget *parent, int *filterIndex) = 0;
    // True while a modal window of any kind is on the screen (also one not shown through here).
    virtual bool modalShowing() const { return false; }
};
// Installs the presenter (not owned; null removes it). Without one, an unscripted dialog is written
// to the standard error and answered like an unscripted one under a script.
void installPresenter(Presenter *presenter);

// Caption of a message box of the given kind.
QString caption(Icon icon);

// A message box shows its text shortened by shortened(): a value inside it (a path handed over,
// an error text of the database) cannot make a box larger than the screen.
int message(Icon icon, const QString &text, Buttons buttons, QWidget *parent = nullptr);
inline constexpr int MaxLineLength = 300; // characters of one line; longer ones end in "…"
inline constexpr int MaxLines = 20;       // lines of one box; the rest becomes one "…" line
QString shortened(const QString &text);
inline void warning(const QString &text, QWidget *parent = nullptr)
{
    message(Icon::Warning, text, Ok, parent);
}
inline void error(const QString &text, QWidget *parent = nullptr)
{
    message(Icon::Error, text, Ok, parent);
}
inline void information(const QString &text, QWidget *parent = nullptr)
{
    message(Icon::Information, text, Ok, parent);
}
inline int confirm(const QString &text, Buttons buttons, QWidget *parent = nullptr)
{
    return message(Icon::Confirmation, text, buttons, parent);
}

QString openFile(const QString &title, const QString &initial, const QString &filter,
                 QWidget *parent = nullptr, int *filterIndex = nullptr);
using FilterChanged = std::function<QString(const QString &name, int filterIndex)>;
QString saveFile(const QString &title, const QString &initial, const QString &filter,
                 QWidget *parent = nullptr, int *filterIndex = nullptr,
                 const FilterChanged &onFilterChanged = {});
QString folder(const QString &title, const QString &initial, QWidget *parent = nullptr);

// The answer a dialog gets that nobody may answer: Cancel when the box has it, else No, else OK;
// a file or folder dialog is cancelled.
int safeAnswer(Buttons buttons);

// While the program ends on a termination request nothing may wait for an operator: every box is
// written to the application log and answered with safeAnswer(), every file dialog cancelled.
void setUnattended(bool on);
bool unattended();

// Marks what runs in its scope as the handling of an outside event (a job file handed over by a
// second start, files dropped on the window, a timer): a box it asks for while another dialog or
// modal window is on the screen is not shown (boxes never pile up inside each other's event
// loops) but written to the application log, counted and answered with safeAnswer(). Once no
// dialog is on the screen any more, one information box tells how many were not shown.
class OutsideEvent
{
public:
    OutsideEvent();
    ~OutsideEvent();
    OutsideEvent(const OutsideEvent &) = delete;
    OutsideEvent &operator=(const OutsideEvent &) = delete;
};
// Boxes not shown since the last count box (tests).
int notShownCount();
// "%1" the number of boxes not shown.
inline const QString MsgNotShown =
    QStringLiteral("メッセージの表示中に届いた %1 件のメッセージは表示せず、ログに記録しました。");

} // namespace Dialogs
