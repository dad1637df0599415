#include "JobLines.h"

void TJobLines::resize(int count)
{
    m_lines.assign(size_t(std::max(count, 0)), TLineView());
}

void TJobLines::setLine(int i, const TLineView &view)
{
    if (i < 0 || i >= count())
        return;
    m_lines[size_t(i)] = view;
    emit lineChanged(i);
}

void TJobLines::enableLine(int i)
{
    if (i < 0 || i >= count())
        return;
    TLineView &v = m_lines[size_t(i)];
    v.Enabled = true;
    v.Status = connected(i) ? LineTexts::Ready : LineTexts::Idle;
    v.StatusUsedElsewhere = false;
    v.Command.clear();
    v.Result.clear();
    v.EnabledCaptionBlue = true;
    SetChanelImage(i);
}

void TJobLines::SetChanelStopStatus(int i, bool usedElsewhere)
{
    if (i < 0 || i >= count())
        return;
    TLineView &v = m_lines[size_t(i)];
    v.Enabled = false;
    v.Status = usedElsewhere ? LineTexts::UsedElsewhere : LineTexts::Paused;
    v.StatusUsedElsewhere = usedElsewhere;
    v.EnabledCaptionBlue = false;
    v.Command.clear();
    v.Result.clear();
    SetChanelImage(i);
}

void TJobLines::SetChanelImage(int i)
{
    if (i < 0 || i >= count())
        return;
    TLineView &v = m_lines[size_t(i)];
    v.Img = v.Enabled && connected(i) ? TLineView::Image::Ready : TLineView::Image::Idle;
    emit lineChanged(i);
}
