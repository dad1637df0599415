#pragma once

#include <QString>

// Environment hooks of the process tests, read only in builds made for the tests
// (PELTO_TEST_HOOKS): the package's program ignores these variables.
namespace TestHooks {

// PELTOSMS_TEST_ACTIONS: a file of commands that the program carries out as an operator would
// (TTestActions in the windows' library). Empty in the package's program.
QString actionsFile();

} // namespace TestHooks
