#pragma once

#include <QImage>
#include <QString>

// The images of a line's state, loaded from the program's img folder (Cmn::ImgDir) at start-up.
namespace Cmn {
inline QImage ImgLineIdle;    // line paused or not connected
inline QImage ImgLineReady;   // line enabled and connected, waiting
inline QImage ImgLineSending; // a send is in progress

inline const QString MsgCannotLoadImage = QStringLiteral("画像ファイルを読み込めません。");
inline const QString ImgIdleFile = QStringLiteral("phone01.bmp");
inline const QString ImgReadyFile = QStringLiteral("phone02.bmp");
inline const QString ImgSendingFile = QStringLiteral("phone04.bmp");
} // namespace Cmn

// Loads the three images; at the first one missing shows its error and returns false (the
// start-up's loadLineImages step).
bool LoadLineImages();
// Releases them (at shutdown, before RunShutdown).
void ReleaseLineImages();
