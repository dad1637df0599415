#pragma once

// The world of the line manager and the main window in a temporary folder: folders, the
// configuration file, the application log, a Firebird database made from the schema, and the
// phone simulator on loopback ports (LinkTestUtil.h).

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "IniFile.h"
#include "LinkTestUtil.h"
#include "PeltoCmn.h"
#include "TestDatabase.h"
#include "TestLog.h"
#include "ThreadLogger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace EngineTest {

struct Device
{
    int port;
    int index; // 0 Wi-Fi, 1 Bluetooth, anything else as written
    QString name;
};

class World : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Cmn::AppDataDir = path(QStringLiteral("app"));
        Cmn::DataDir = path(QStringLiteral("data"));
        Cmn::LogDir = Cmn::DataDir + QStringLiteral("/log");
        Cmn::HistoryDir = Cmn::DataDir + QStringLiteral("/history");
        Cmn::DbPath = path(QStringLiteral("SMSDB.FDB"));
        Cmn::ExeDir = path(QStringLiteral("exe/"));
        Cmn::ImgDir = QStringLiteral(PELTO_SOURCE_DIR "/resources/img/");
        Cmn::OneWindowPerLine = true;
        for (const QString &d : {Cmn::AppDataDir, Cmn::LogDir, Cmn::HistoryDir, Cmn::ExeDir})
            QDir().mkpath(d);
        m_ini = std::make_unique<TIniFile>(Cmn::AppDataDir + QStringLiteral("/peltosms.ini"));
        Cmn::Ini = m_ini.get();
        Cmn::DebugLogEnabled = true;
        m_log.start(path(QStringLiteral("applog")));
    }
    void TearDown() override
    {
        m_dm.reset();
        m_log.stop();
        Cmn::Ini = nullptr;
        m_ini.reset();
        Cmn::DebugLogEnabled = false;
    }

    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // The application log so far.
    QString logText() const { return m_log.text(); }

    void writeDevices(const std::vector<Device> &devices)
    {
        WriteIniString(QStringLiteral("ADAPTA"), QStringLiteral("COUNT"), QString::number(devices.size()));
        for (size_t i = 0; i < devices.size(); ++i) {
            const QString n = QString::number(i + 1);
            WriteIniString(QStringLiteral("ADAPTA"), QStringLiteral("PORT_NO_") + n,
                           QString::number(devices[i].port));
            WriteIniString(QStringLiteral("ADAPTA"), QStringLiteral("DISP_NAME_") + n, devices[i].name);
            WriteIniString(QStringLiteral("ADAPTA"), QStringLiteral("DEVICE_INDEX_") + n,
                           QString::number(devices[i].index));
        }
    }
    QString ini(const QString &section, const QString &key) const
    {
        return ReadIniString(section, key, QStringLiteral("<none>"));
    }

    // A database from the schema and the data module on it (not connected yet: the main window
    // connects it).
    void createDatabase()
    {
        TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
        m_dm = std::make_unique<TdmCmn>();
    }
    void exec(const QString &sql) const { TestSupport::exec(sql); }
    QStringList column(const QString &sql) const { return TestSupport::column(sql); }

    // A new database at DbPath with no pause between sends, closed again: the embedded database
    // is opened by one process at a time, and the tool is that process. False when it cannot open.
    bool createDatabaseForTheTool()
    {
        createDatabase();
        if (!m_dm->ConnectAtStart())
            return false;
        TCtrl c = TCtrl::Defaults();
        c.SEND_INTERVAL = 0;
        m_dm->SaveCtrl(c);
        m_dm.reset();
        return true;
    }
    // The configuration of peltosms-tool under a common application-data folder of its own:
    // the database at DbPath, debug logging, and `lines` Wi-Fi phones on the ports from base on.
    // Returns that folder.
    QString writeToolConfig(int base, int lines) const
    {
        const QString common = path(QStringLiteral("common"));
        QDir().mkpath(common + QStringLiteral("/qarvo/peltosms"));
        const QString data = path(QStringLiteral("tooldata"));
        QDir().mkpath(data);
        TIniFile ini(common + QStringLiteral("/qarvo/peltosms/peltosms.ini"));
        ini.write(IniKeys::FileDir, data);
        ini.write(IniKeys::DbPath, Cmn::DbPath);
        ini.write(IniKeys::LogDebug, QStringLiteral("1"));
        ini.WriteString(QStringLiteral("ADAPTA"), QStringLiteral("COUNT"), QString::number(lines));
        for (int i = 1; i <= lines; ++i) {
            ini.WriteString(QStringLiteral("ADAPTA"), QStringLiteral("PORT_NO_%1").arg(i),
                            QString::number(base + i - 1));
            ini.WriteString(QStringLiteral("ADAPTA"), QStringLiteral("DEVICE_INDEX_%1").arg(i),
                            QStringLiteral("0"));
        }
        return common;
    }
    // "peltosms-tool job run FILE --wait 20" + args with the configuration of writeToolConfig;
    // output and errors merged.
    static std::unique_ptr<QProcess> startJobRun(const QString &common, const QString &file,
                                                 const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), common);
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(PELTOSMS_TOOL));
        p->setArguments(QStringList{QStringLiteral("job"), QStringLiteral("run"), file,
                                    QStringLiteral("--wait"), QStringLiteral("20")} +
                        args);
        p->setProcessChannelMode(QProcess::MergedChannels);
        LinkTest::endWithParent(*p);
        p->start();
        return p;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TIniFile> m_ini;
    std::unique_ptr<TdmCmn> m_dm;
    mutable TestSupport::TestLog m_log;
};

// Makes a folder read-only, also for root (which the permission bits do not stop): the immutable
// attribute where the file system has it. Undone when it goes.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder)
        : m_path(QFile::encodeName(folder))
    {
        m_done = setImmutable(true) || (::geteuid() != 0 && ::chmod(m_path.constData(), 0555) == 0);
    }
    ~ReadOnlyFolder() { release(); }
    bool done() const { return m_done; }
    void release()
    {
        setImmutable(false);
        ::chmod(m_path.constData(), 0755);
        m_done = false;
    }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    bool m_done = false;
};

// The simulator must run; a test never passes without its phones.
#define ASSERT_PHONES(sim) ASSERT_TRUE((sim).started()) << "the phone simulator did not start"

} // namespace EngineTest
