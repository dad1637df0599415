#include "LineImages.h"

#include "Dialogs.h"
#include "PeltoCmn.h"

#include <QDir>

namespace {

bool loadImage(QImage &image, const QString &file)
{
    const QString path = Cmn::ImgDir + file;
    if (image.load(path))
        return true;
    Dialogs::error(Cmn::MsgCannotLoadImage + QStringLiteral("\r\n") + QDir::toNativeSeparators(path));
    return false;
}

} // namespace

bool LoadLineImages()
{
    return loadImage(Cmn::ImgLineIdle, Cmn::ImgIdleFile) && loadImage(Cmn::ImgLineReady, Cmn::ImgReadyFile) &&
           loadImage(Cmn::ImgLineSending, Cmn::ImgSendingFile);
}

void ReleaseLineImages()
{
    Cmn::ImgLineIdle = QImage();
    Cmn::ImgLineReady = QImage();
    Cmn::ImgLineSending = QImage();
}
