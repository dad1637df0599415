// Every engine test runs with an application object and a Firebird lock folder of its own.
#include "TestEnvironment.h"

namespace {
[[maybe_unused]] ::testing::Environment *const environment =
    TestSupport::AddProcessEnvironment({"test_engine", false, {}});
} // namespace
