#pragma once

#include "DmCmn.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "TestLog.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class QWidget;

// A fresh database from the schema in a temporary folder with the data module connected to it
// (with its settings record the defaults), the configuration file, the storage folders and the application
// log there too.
class UiDbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // Rows of a query on a connection of its own, columns joined by "|", null as "<null>".
    QStringList rows(const QString &sql) const;
    void exec(const QString &sql) const;
    // Every line the application log has written so far.
    QString logText();

    QTemporaryDir m_dir;
    std::unique_ptr<TIniFile> m_ini;
    std::unique_ptr<TdmCmn> m_dm;
    TestSupport::TestLog m_log;
};

// Writes a PNG of the widget into $PELTO_SHOTS_DIR when that is set (screenshots of the windows).
void SaveShot(QWidget *widget, const QString &name);

// Days since 1899-12-30 of a local date-time given as "yyyy/MM/dd hh:mm:ss".
double Days(const char *text);
