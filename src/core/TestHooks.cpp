#include "TestHooks.h"

#include <QtGlobal>

namespace TestHooks {

QString actionsFile()
{
#if PELTO_TEST_HOOKS
    return qEnvironmentVariable("PELTOSMS_TEST_ACTIONS");
#else
    return QString();
#endif
}

} // namespace TestHooks
