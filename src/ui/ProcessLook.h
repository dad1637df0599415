/*
 * Inline helpers that the job window's pages call instead of repeating palette and layout code:
 * fixed colours, a sunken panel label, a scoped logger that brackets a block with begin and end
 * lines, the row span of a table selection and the pixmap for a line state. Nothing here holds
 * changing state, so the helpers can be called in any order.
 */
#pragma once

// The look that the job window's pages share: colours, panels, line images, the selection of a grid
// and the window's log lines.

#include "JobLines.h"
#include "LineImages.h"
#include "PeltoCmn.h"

#include <QColor>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPixmap>
#include <QTableView>

#include <limits>
#include <utility>

namespace ProcessLook {

inline const QColor SkyBlue(166, 202, 240);
inline const QColor Grey(128, 128, 128);
inline const QColor InfoTip(255, 255, 225);
inline const QColor EditDown(255, 180, 0);
inline const QColor Sunday(255, 170, 153);
inline const QColor Saturday(200, 245, 131);
inline const QColor Maroon(128, 0, 0);
inline const QColor EnabledBlue(0, 0, 255);

// Every log line goes through LogAlways with the "TfrmProcess." prefix, so the pages' lines read
// as the window's own.
inline void logLine(const QString &text)
{
    LogAlways(QStringLiteral("TfrmProcess.") + text);
}

// Log lines "TfrmProcess.<name> begin" / " end" around a scope.
class Trace
{
public:
    // Logs " begin" at once; the destructor logs " end" when the scope closes, including on an
    // early return, so the pair brackets the whole block.
    explicit Trace(QString name)
        : m_name(std::move(name))
    {
        logLine(m_name + QStringLiteral(" begin"));
    }
    ~Trace() { logLine(m_name + QStringLiteral(" end")); }

private:
    QString m_name;
};

// Sets both Window and Base so labels and edit fields alike take the colour; without
// autoFillBackground a plain QLabel paints no background at all.
inline void setBackground(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// WindowText, ButtonText and Text together cover labels, buttons and editors.
inline void setTextColour(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

inline QLabel *panel(const QString &text, QWidget *parent, Qt::Alignment align = Qt::AlignCenter)
{
    auto *l = new QLabel(text, parent);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAlignment(align);
    l->setMinimumHeight(22);
    return l;
}

// The selected rows of a grid, top and bottom; the current row when nothing is selected.
inline std::pair<int, int> selectedRange(QTableView *view)
{
    // Example: selected rows 3 to 5 give {3, 5}. With no selection, bottom stays -1 and the
    // current row is returned, or row 0 if there is none, so callers get a row of at least 0 even
    // on an empty grid.
    const QItemSelectionModel *sel = view->selectionModel();
    int top = std::numeric_limits<int>::max();
    int bottom = -1;
    for (const QItemSelectionRange &r : sel->selection()) {
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
    }
    if (bottom < 0) {
        const int cur = sel->currentIndex().isValid() ? sel->currentIndex().row() : 0;
        return {cur, cur};
    }
    return {top, bottom};
}

// Any state other than Ready or Sending shows the idle image; an image that is null yields an
// empty pixmap instead of being converted.
inline QPixmap lineImage(TLineView::Image image)
{
    const QImage &img = image == TLineView::Image::Ready     ? Cmn::ImgLineReady
                        : image == TLineView::Image::Sending ? Cmn::ImgLineSending
                                                             : Cmn::ImgLineIdle;
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

} // namespace ProcessLook
