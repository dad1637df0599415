// Every window test runs offscreen with an application object, a Firebird lock folder and a home
// (desktop) folder of its own.
#include "PeltoApplication.h"
#include "TestEnvironment.h"

namespace {
[[maybe_unused]] ::testing::Environment *const environment =
    TestSupport::AddProcessEnvironment({"test_ui", true, [](int &argc, char **argv) -> QCoreApplication * {
                                            return new TPeltoApplication(argc, argv);
                                        }});
} // namespace
