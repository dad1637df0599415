#include "Dialogs.h"
#include "LineImages.h"
#include "PeltoCmn.h"
#include "WidgetTestApp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class StartupWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        qputenv("PELTOSMS_COMMON_APPDATA", m_tmp.path().toLocal8Bit());
        const QString appData = m_tmp.filePath(QStringLiteral("qarvo/peltosms"));
        ASSERT_TRUE(QDir().mkpath(appData));
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QStringLiteral("qarvo/common"))));
        QFile ini(appData + QStringLiteral("/peltosms.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[FILE]\r\nFILE_DIR=" + QFile::encodeName(m_tmp.filePath(QStringLiteral("data"))) + "\r\n");
    }
    void TearDown() override
    {
        ReleaseLineImages();
        RunShutdown();
        qunsetenv("PELTOSMS_COMMON_APPDATA");
    }

    QTemporaryDir m_tmp;
    Dialogs::Script m_dialogs;
};

TEST_F(StartupWindows, StartUpLoadsTheLineImagesFromTheProgramsFolderAndShutdownReleasesThem)
{
    StartupHooks hooks;
    hooks.loadLineImages = [] { return LoadLineImages(); };
    ASSERT_TRUE(RunStartup({}, hooks));
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_EQ(Cmn::ImgDir, Cmn::ExeDir + QStringLiteral("img/"));
    EXPECT_FALSE(Cmn::ImgLineIdle.isNull());
    EXPECT_FALSE(Cmn::ImgLineReady.isNull());
    EXPECT_FALSE(Cmn::ImgLineSending.isNull());
    ReleaseLineImages();
    EXPECT_TRUE(Cmn::ImgLineIdle.isNull());
    EXPECT_TRUE(Cmn::ImgLineSending.isNull());
}

TEST_F(StartupWindows, MissingImageIsReportedWithItsPathAndEndsTheStart)
{
    StartupHooks hooks;
    hooks.loadLineImages = [this] {
        Cmn::ImgDir = m_tmp.filePath(QStringLiteral("noimg/"));
        return LoadLineImages();
    };
    EXPECT_FALSE(RunStartup({}, hooks));
    EXPECT_TRUE(Cmn::QuitAtStart);
    const QString missing = QDir::toNativeSeparators(m_tmp.filePath(QStringLiteral("noimg/phone01.bmp")));
    EXPECT_EQ(m_dialogs.texts(), QStringList{Cmn::MsgCannotLoadImage + QStringLiteral("\r\n") + missing});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Error);
}

} // namespace
