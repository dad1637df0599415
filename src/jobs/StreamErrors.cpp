#include "StreamErrors.h"

EJobError::EJobError(const QString &message)
    : m_message(message)
    , m_utf8(message.toUtf8())
{}
