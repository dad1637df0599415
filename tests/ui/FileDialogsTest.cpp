// The widget side of the file dialogs: the filters in Qt's form, the folder a dialog opens in, and
// Qt's own texts in Japanese, on a real file dialog offscreen.
#include "DialogWidgets.h"
#include "Dialogs.h"
#include "WidgetTestApp.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(FileDialogFilters, CaptionAndPatternPairsBecomeQtFilters)
{
    struct Case
    {
        QString filter;
        QStringList shown;
    };
    const Case cases[] = {
        {u"ペルト(SMS版)ファイル(*.qjb)|*.qjb|すべてのファイル (*.*)|*.*"_s,
         {u"ペルト(SMS版)ファイル(*.qjb)"_s, u"すべてのファイル (*.*)"_s}},
        {u"ｶﾝﾏ区切りﾌｧｲﾙ (*.csv)|*.csv|ｴｸｾﾙ ﾌｧｲﾙ (*.xls)|*.xls"_s,
         {u"ｶﾝﾏ区切りﾌｧｲﾙ (*.csv)"_s, u"ｴｸｾﾙ ﾌｧｲﾙ (*.xls)"_s}},
        {u"テキスト|*.txt;*.log|CSV (*.csv)|*.csv"_s,
         {u"テキスト (*.txt *.log)"_s, u"CSV (*.csv)"_s}}, // patterns added
        {u"|*.csv"_s, {u"(*.csv)"_s}},
        {u"CSVファイル(*.csv);;TXTファイル(*.txt);;すべてのファイル (*.*)"_s, // Qt's form stays
         {u"CSVファイル(*.csv)"_s, u"TXTファイル(*.txt)"_s, u"すべてのファイル (*.*)"_s}},
        {QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Dialogs::nameFilters(c.filter), c.shown) << c.filter.toStdString();
}

TEST(FileDialogFolders, TheNearestFolderThatExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"jobs"_s)));
    const QString jobs = QDir::cleanPath(dir.filePath(u"jobs"_s));
    EXPECT_EQ(Dialogs::existingFolder(jobs), jobs);
    EXPECT_EQ(Dialogs::existingFolder(jobs + u"/案内.qjb"_s), jobs);          // a file (gone or not)
    EXPECT_EQ(Dialogs::existingFolder(jobs + u"/old/2023/list.csv"_s), jobs); // folders that are gone
    EXPECT_EQ(Dialogs::existingFolder(QString()), QString());
}

// The real dialog, as the program shows it: Qt's texts in Japanese, the filters with their
// captions, the remembered filter chosen, and the filter the operator takes given back.
TEST(FileDialogWidgets, JapaneseTextsFiltersAndTheRememberedIndex)
{
    testApp();
    Dialogs::installWidgets();
    const auto uninstall = qScopeGuard([] { Dialogs::installPresenter(nullptr); }); // the other tests script
    const QString translation = Dialogs::installQtTranslation();
    ASSERT_FALSE(translation.isEmpty()) << "qtbase_ja from qt6-translations-l10n (scripts/install-deps.sh)";
    EXPECT_TRUE(translation.endsWith(u"qtbase_ja.qm"_s)) << translation.toStdString();

    QTemporaryDir dir;
    for (const char *name : {"a.csv", "b.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString folder = QDir::cleanPath(dir.path());
    QStringList filters;
    QString selected;
    QString shownFolder;
    QString nameColumn;
    QString lookIn;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll.stop();
        filters = d->nameFilters();
        selected = d->selectedNameFilter();
        shownFolder = QDir::cleanPath(d->directory().absolutePath());
        if (auto *view = d->findChild<QTreeView *>(u"treeView"_s))
            nameColumn = view->model()->headerData(0, Qt::Horizontal).toString();
        lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
        SaveWidgetShot(d, u"file-dialog-japanese"_s);
        d->selectNameFilter(filters.value(0));
        d->selectFile(dir.filePath(u"a.csv"_s));
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    poll.start();
    int index = 2;
    const QString chosen =
        Dialogs::openFile(QString(), dir.filePath(u"gone/list.txt"_s),
                          u"CSVファイル(*.csv)|*.csv|TXTファイル(*.txt)|*.txt"_s, nullptr, &index);
    EXPECT_EQ(filters, (QStringList{u"CSVファイル(*.csv)"_s, u"TXTファイル(*.txt)"_s}));
    EXPECT_EQ(selected, u"TXTファイル(*.txt)"_s);
    EXPECT_EQ(shownFolder, folder);
    EXPECT_EQ(nameColumn, u"名前"_s);
    EXPECT_NE(lookIn, u"Look in:"_s);
    EXPECT_EQ(QDir::cleanPath(chosen), QDir::cleanPath(dir.filePath(u"a.csv"_s)));
    EXPECT_EQ(index, 1);
}
