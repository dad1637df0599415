// The dialog facade as the package builds it: no environment variable answers a question.
#include "Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Answers every box with "No" and every file dialog with Cancel, and counts them: what a window
// would show.
class CountingPresenter : public Dialogs::Presenter
{
public:
    int messages = 0;
    int files = 0;
    int message(const Dialogs::Shown &, QWidget *) override
    {
        ++messages;
        return Dialogs::No;
    }
    QString file(const Dialogs::Shown &, QWidget *, int *) override
    {
        ++files;
        return {};
    }
};

TEST(DialogsWithoutHooks, TheEnvironmentAnswersNothing)
{
    QTemporaryDir tmp;
    const QString log = tmp.filePath(QStringLiteral("dialogs.log"));
    qputenv("PELTOSMS_DIALOG_LOG", QFile::encodeName(log));
    qputenv("PELTOSMS_DIALOG_PATH", QFile::encodeName(tmp.filePath(QStringLiteral("chosen.qjb"))));
    CountingPresenter presenter;
    Dialogs::installPresenter(&presenter);

    // The question goes to the window, which answers it; the environment neither answers it nor
    // records it.
    EXPECT_EQ(Dialogs::message(Dialogs::Icon::Confirmation, QStringLiteral("全て削除してよろしいですか？"),
                               Dialogs::Ok | Dialogs::Cancel),
              Dialogs::No);
    EXPECT_TRUE(Dialogs::openFile(QString(), QString(), QString()).isEmpty());
    EXPECT_EQ(presenter.messages, 1);
    EXPECT_EQ(presenter.files, 1);
    EXPECT_FALSE(QFile::exists(log));

    Dialogs::installPresenter(nullptr);
    qunsetenv("PELTOSMS_DIALOG_LOG");
    qunsetenv("PELTOSMS_DIALOG_PATH");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
