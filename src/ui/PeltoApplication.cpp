#include "PeltoApplication.h"

#include "PeltoCmn.h"

#include <exception>

namespace {
TPeltoApplication::Handler &handlerRef()
{
    static TPeltoApplication::Handler handler;
    return handler;
}
} // namespace

TPeltoApplication::TPeltoApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{}

bool TPeltoApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(currentExceptionText());
    }
    return false;
}

void TPeltoApplication::setExceptionHandler(Handler handler)
{
    handlerRef() = std::move(handler);
}

void TPeltoApplication::handleException(const QString &message)
{
    if (handlerRef())
        handlerRef()(message);
    else
        LogAlways(QStringLiteral("frmFrame.AppException E.Message=") + message);
}

QString TPeltoApplication::currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("不明なエラーが発生しました。");
    }
}
