/*
 * Failures all end in one path: a Fb::Error gives its message(), any other exception its what()
 * read as UTF-8, and the text is logged and then shown as an error.
 */
#include "AppException.h"

#include "Dialogs.h"
#include "FbClient.h"
#include "PeltoCmn.h"

void ShowAppException(const QString &text, QWidget *parent)
{
    LogAlways(QStringLiteral("frmFrame.AppException E.Message=") + text);
    Dialogs::error(text, parent);
}

void ShowAppException(const std::exception &e, QWidget *parent)
{
    if (const auto *fb = dynamic_cast<const Fb::Error *>(&e))
        ShowAppException(fb->message(), parent);
    else
        ShowAppException(QString::fromUtf8(e.what()), parent);
}
