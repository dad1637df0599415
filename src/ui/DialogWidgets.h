#pragma once

#include <QString>
#include <QStringList>

namespace Dialogs {
// Shows the dialog facade's message boxes and file dialogs as windows (needs a QApplication).
// The program calls it at start; tests answer through a Dialogs::Script instead.
void installWidgets();

// Qt's own texts in its dialogs (the file dialog's buttons, column titles and menus) in
// Japanese: installs Qt's Japanese translation (qtbase_ja from Qt's translations folder) into the
// application. Returns the file loaded, empty when there is none (the texts stay English).
QString installQtTranslation();

// The name filters a file dialog shows for a filter text. The program's filters may be written
// as caption|patterns pairs ("CSV (*.csv)|*.csv|すべてのファイル (*.*)|*.*", patterns separated
// by ";"): each pair becomes one filter with its caption, the patterns in parentheses after it
// unless the caption ends with them already. A filter in Qt's own form ("a (*.a);;b (*.b)") is
// taken as it is. The n-th filter is the n-th pair, so a remembered 1-based index keeps its
// meaning.
QStringList nameFilters(const QString &filter);

// The folder a file dialog opens in for a proposed path: the path when it is a folder, else its
// folder; a folder that is gone gives the nearest one above it that exists (empty when none).
QString existingFolder(const QString &path);
} // namespace Dialogs
