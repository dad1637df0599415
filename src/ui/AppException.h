#pragma once

#include <QString>

#include <exception>

class QWidget;

// The application's error box for a failure no operation handles itself: logs
// "frmFrame.AppException E.Message=" + text and shows the text as an error.
void ShowAppException(const QString &text, QWidget *parent = nullptr);
void ShowAppException(const std::exception &e, QWidget *parent = nullptr);
