#pragma once

#include <QApplication>

#include <functional>

// The program's application object: an error that no code caught while an event was handled
// goes to the installed handler (the main window's AppException), and the program goes on.
class TPeltoApplication : public QApplication
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QString &message)>;

    TPeltoApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    static void setExceptionHandler(Handler handler);
    // Passes the error to the handler (or logs it when none is installed).
    static void handleException(const QString &message);
    // The text of the exception being handled (call inside a catch block).
    static QString currentExceptionText();
};
