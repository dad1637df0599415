#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The operator of a process test (builds with the test hooks only, TestHooks::actionsFile()): the
// program reads commands from a file that the test appends to, one a line, and carries each out as
// the operator would, from its event loop:
//   click NAME[/NAME...]   presses the button or triggers the action of that object name (the
//                          first of the path searched among every window, each further one inside
//                          the one before: "frmProcess1/btnStart", "FileExit1")
// A command whose object does not exist yet waits until it does; the commands run in order. Each
// one is logged ("TTestActions " + command) before it runs.
class TTestActions : public QObject
{
    Q_OBJECT
public:
    TTestActions(const QString &file, QObject *parent = nullptr);

private:
    void poll();
    // True when the command has been carried out (or cannot ever be: logged and dropped).
    bool run(const QString &command);

    QString m_file;
    qint64 m_read = 0; // bytes of the file taken so far
    QByteArray m_partial;
    QStringList m_pending;
    QTimer m_timer;
    bool m_inCommand = false;
};
