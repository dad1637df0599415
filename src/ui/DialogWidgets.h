#pragma once

namespace Dialogs {
// Shows the dialog facade's message boxes and file dialogs as windows (needs a QApplication).
// The program calls it at start; tests answer through a Dialogs::Script instead.
void installWidgets();
} // namespace Dialogs
