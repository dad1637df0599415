// Import, manual entry and search in a job window, offscreen, with the dialogs answered by script
// and the modal dialogs driven while they are up.
#include "JobWindowTestUtil.h"

#include "Cp932.h"
#include "CsvSetForm.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "ProcessDestinations.h"
#include "SearchForm.h"
#include "TelAddForm.h"
#include "WidgetTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Runs act on the dialog of type T as soon as it is the active modal window.
template <typename T> void whenModal(std::function<void(T *)> act)
{
    // A modal dialog's exec() blocks the caller, so this timer polls every 5 ms from inside the
    // dialog's own event loop. It has no parent; once the dialog is found it stops, schedules its
    // own deletion and runs act once. It keeps polling until a matching modal widget appears, so
    // it must be set up before the click that opens the dialog.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // qobject_cast gives null when there is no modal widget or when it is of another type, so
        // other dialogs are passed over.
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start();
}

// Gives one "No.|number|name|zip|address|state" string per grid row. It uses the same shape as the
// job overload below, so the grid and a saved job can be compared directly.
QStringList rowsOf(const TDestModel &m)
{
    QStringList out;
    for (int r = 0; r < m.GetTelCount(); ++r)
        out << m.cellText(r, TDestModel::ColNo) + u'|' + m.cellText(r, TDestModel::ColTelNo) + u'|' +
                   m.cellText(r, TDestModel::ColName) + u'|' + m.cellText(r, TDestModel::ColZip) + u'|' +
                   m.cellText(r, TDestModel::ColAddress) + u'|' + m.cellText(r, TDestModel::ColState);
    return out;
}

// Builds the same shape from a loaded job, with the result code in the state column.
QStringList rowsOf(const TPeltoTelObject &job)
{
    QStringList out;
    for (int i = 0; i < job.Count(); ++i) {
        const TCallDataObject &r = *job.Items(i);
        out << QString::number(r.OrdNo) + u'|' + r.TelNo + u'|' + r.CustName + u'|' + r.ZipCd + u'|' + r.Address +
                   u'|' + QString::number(r.ResultCd);
    }
    return out;
}

// Each test gets its own temporary directory holding the ini file, installed globally through
// Cmn::Ini so the window and its dialogs read and write settings there. TearDown clears the global
// so it never points at a file from a deleted directory.
class JobWindowDestinations : public testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        QDir().mkpath(iniDir());
        m_ini = std::make_unique<TIniFile>(iniDir() + u"/peltosms.ini"_s);
        Cmn::Ini = m_ini.get();
    }
    void TearDown() override { Cmn::Ini = nullptr; }

    // The ini sits under the temporary root. The command-line tool is later given that root as
    // PELTOSMS_COMMON_APPDATA so it finds the same file.
    QString iniDir() const { return m_tmp.filePath(u"qarvo/peltosms"_s); }
    QString path(const QString &name) const { return m_tmp.filePath(name); }

    QTemporaryDir m_tmp;
    std::unique_ptr<TIniFile> m_ini;
    Dialogs::Script m_dialogs;
    TestHost m_host;
};

// A spreadsheet's Shift_JIS export as in the tool's tests, with one byte that is not Shift_JIS.
const QByteArray SpreadsheetCsv =
    Cp932::fromUnicode(u"\"電話番号\",\"氏名\",\"〒\",\"都道府県\",\"市区町村\"\r\n"
                       "\"090-1234-5678\",\"山田 太郎\",\"123-4567\",\"東京都\",\"港区\"\r\n"
                       "\"9012345678\",\"鈴木 花子\",\"\",\"大阪府\",\"大阪市\"\r\n"
                       "\r\n"
                       "\"080-1111-2222\",\"佐藤\",\"\",\"北海道\",\"\"\r\n"_s) +
    QByteArray("\"07000000000\",\"\xA0\",\"\",\"\",\"\"\r\n");

} // namespace

TEST_F(JobWindowDestinations, ImportGivesTheToolsRowsAndRemembersTheFile)
{
    // The mapping dialog's stored settings are written before the window opens, so the import and
    // the tool run later start from the same configuration.
    writeAll(path(u"list.csv"_s), SpreadsheetCsv);
    m_ini->write(IniKeys::CsvSelected, u"0,1,2,3"_s);
    m_ini->write(IniKeys::CsvAddrNum, u"2"_s);
    m_ini->write(IniKeys::CsvHasTitle, u"-1"_s);
    auto *w = openWindow(m_host, jobWithRows(0));
    // The unique_ptr frees the window even when an ASSERT returns early. Its reset near the end is
    // what the ini checks depend on.
    std::unique_ptr<TfrmProcess> owner(w);

    // The queued answers are, in order, the file to open and then Ok for the summary box.
    m_dialogs.answerPath(path(u"list.csv"_s));
    m_dialogs.answer(Dialogs::Ok); // what became of the lines
    QStringList labels;
    whenModal<TfrmCsvSet>([&labels](TfrmCsvSet *d) {
        for (int i = 0; i < d->lstFile()->count(); ++i)
            labels << d->lstFile()->item(i)->text();
        d->btnOk()->click();
    });
    child<QPushButton>(w, "btnTelsFileIn")->click();

    // Five labels, one for each column of the file's first line.
    EXPECT_EQ(labels.size(), 5);
    EXPECT_TRUE(labels.value(0).startsWith(u"1：電話番号"_s)) << labels.value(0).toStdString();
    EXPECT_TRUE(labels.value(1).endsWith(u" ⇔ 名前"_s)) << labels.value(1).toStdString();
    const auto shown = m_dialogs.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, Dialogs::Shown::Kind::OpenFile);
    EXPECT_EQ(shown[0].filter, u"CSVファイル(*.csv);;TXTファイル(*.txt);;すべてのファイル (*.*)"_s);
    EXPECT_EQ(shown[1].icon, Dialogs::Icon::Information);
    // Six lines are read: the header plus five, one of them blank. The only duplicate can be the
    // second data line, since the grid keeps 09012345678 but not 9012345678. That leaves three
    // destinations, and the byte that is not Shift_JIS becomes the "・" seen in the third row's
    // name.
    EXPECT_EQ(
        shown[1].text,
        u"インポートが終了しました。\r\n"
        "読み込んだ行：6行（1行目の項目名を含む）\r\n"
        "取り込んだ送信先：3件\r\n"
        "　うち送信できない電話番号：0件\r\n"
        "取り込まなかった行：\r\n"
        "　空行：1行\r\n"
        "　重複TEL：1行\r\n"
        "　送信先番号の値がない行：0行\r\n"
        "Shift_JISとして読めない文字を含む行が1行ありました。読めない文字は「・」として取り込みました。"_s);
    // The imported rows are numbered 1 to 3, hyphens are removed, and the address joins the
    // prefecture and city columns.
    EXPECT_EQ(rowsOf(w->state().Dest),
              (QStringList{u"1|09012345678|山田 太郎|123-4567|東京都港区|0"_s, u"2|08011112222|佐藤||北海道|0"_s,
                           u"3|07000000000|・|||0"_s}));
    EXPECT_TRUE(w->modified());
    EXPECT_EQ(child<QLabel>(w, "pnlCount")->text(), u"3"_s);
    EXPECT_TRUE(w->lblStatus()->text().isEmpty());
    EXPECT_FALSE(w->progressBar()->isVisible());
    EXPECT_TRUE(w->sgdMain()->isEnabled());
    EXPECT_TRUE(child<QPushButton>(w, "btnTelsFileIn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(w, "btnTelsStop")->isEnabled());

    // The tool, with the same configuration file, makes the same rows.
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PELTOSMS_COMMON_APPDATA"_s, m_tmp.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(PELTOSMS_TOOL), {u"job"_s, u"import"_s, path(u"tool.qjb"_s), path(u"list.csv"_s)});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(rowsOf(*TPeltoTelObject::Load(path(u"tool.qjb"_s))), rowsOf(w->state().Dest));

    // A second import of the same file adds nothing (every number is in the list already), and
    // the file dialog starts from the file chosen last.
    m_dialogs.clear();
    m_dialogs.answerPath(path(u"list.csv"_s));
    m_dialogs.answer(Dialogs::Ok);
    whenModal<TfrmCsvSet>([](TfrmCsvSet *d) { d->btnOk()->click(); });
    child<QPushButton>(w, "btnTelsFileIn")->click();
    EXPECT_EQ(m_dialogs.shown().at(0).initial, path(u"list.csv"_s));
    EXPECT_EQ(w->state().Dest.GetTelCount(), 3);

    // The last path and filter index are read only after the window is destroyed, which is when
    // the test expects them to be in the ini.
    owner.reset();
    EXPECT_EQ(m_ini->read(IniKeys::TelCsvFileLastPath), path(u"list.csv"_s));
    EXPECT_EQ(m_ini->read(IniKeys::TelCsvFilterIndex), u"1"_s);
}

TEST_F(JobWindowDestinations, StopKeepsTheRowsSoFarAndTheWindowCannotCloseMeanwhile)
{
    QByteArray big;
    // Each line is "09" plus nine digits plus CRLF, 13 bytes, so reserving 16 per line is enough.
    // The first number is 09100000000.
    const int lines = 300000;
    big.reserve(lines * 16);
    for (int i = 0; i < lines; ++i)
        big.append("09" + QByteArray::number(100000000 + i) + "\r\n");
    writeAll(path(u"big.csv"_s), big);
    m_ini->write(IniKeys::CsvSelected, u"0"_s);
    // There are 57 existing rows, so the first imported row lands at index 57 with No. 58.
    auto *w = openWindow(m_host, jobWithRows(57));
    std::unique_ptr<TfrmProcess> owner(w);

    m_dialogs.answerPath(path(u"big.csv"_s));
    // closed starts true so the check fails if the poll never gets to run.
    bool closed = true;
    QString status;
    bool stopEnabled = false;
    QTimer poll;
    poll.setInterval(1);
    // The poll fires while the import processes events. Once the status label shows text, it
    // records the status and the stop button, tries to close the window, which must refuse, and
    // then clicks stop.
    QObject::connect(&poll, &QTimer::timeout, w, [&] {
        // At the import's first look at the window's events.
        if (w->lblStatus()->text().isEmpty())
            return;
        poll.stop();
        status = w->lblStatus()->text();
        stopEnabled = child<QPushButton>(w, "btnTelsStop")->isEnabled();
        closed = w->close();
        child<QPushButton>(w, "btnTelsStop")->click();
    });
    // The poll starts only after Ok on the mapping dialog, so it cannot fire while that dialog is
    // up.
    whenModal<TfrmCsvSet>([&](TfrmCsvSet *d) {
        d->btnOk()->click();
        poll.start();
    });
    child<QPushButton>(w, "btnTelsFileIn")->click();

    EXPECT_EQ(status, u"取込中..."_s);
    EXPECT_TRUE(stopEnabled);
    EXPECT_FALSE(closed);
    const TDestModel &m = w->state().Dest;
    const int count = m.GetTelCount();
    // Stopped partway: more rows than before the import but fewer than the whole file.
    EXPECT_GT(count, 57);
    EXPECT_LT(count, 57 + lines);
    EXPECT_EQ(m.cellText(57, TDestModel::ColNo), u"58"_s);
    EXPECT_EQ(m.cellText(57, TDestModel::ColTelNo), u"09100000000"_s);
    // The last row's No. equals the row count, so numbering runs on without a gap from the
    // existing rows.
    EXPECT_EQ(m.cellText(count - 1, TDestModel::ColNo), QString::number(count));
    EXPECT_EQ(w->state().Totals.Total, count);
    EXPECT_FALSE(child<QPushButton>(w, "btnTelsStop")->isEnabled());
    // The box at the end says that the import was stopped and what it did until then.
    const auto shown = m_dialogs.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].icon, Dialogs::Icon::Information);
    EXPECT_TRUE(shown[1].text.startsWith(
        u"インポートを中止しました。中止までに読み込んだ行の結果です。\r\n読み込んだ行："_s))
        << shown[1].text.toStdString();
    // The summary counts only the imported rows, count - 57, formatted with formatCount.
    EXPECT_TRUE(shown[1].text.contains(u"\r\n取り込んだ送信先："_s + DateTimeUtil::formatCount(count - 57) +
                                       u"件\r\n"_s))
        << shown[1].text.toStdString();
}

// The address, the last column shown, takes the width the other columns leave.
TEST_F(JobWindowDestinations, AddressColumnTakesTheRestOfTheWidth)
{
    auto *w = openWindow(m_host, jobWithRows(3));
    std::unique_ptr<TfrmProcess> owner(w);
    // The window is made much wider than the columns' default widths, and processEvents lets the
    // layout catch up before the header is measured.
    w->resize(2400, 700);
    QCoreApplication::processEvents();
    const QHeaderView *header = w->sgdMain()->horizontalHeader();
    // The address section must end exactly at the viewport's right edge and be wider than its
    // default width.
    EXPECT_EQ(header->sectionViewportPosition(TDestModel::ColAddress) +
                  header->sectionSize(TDestModel::ColAddress),
              header->viewport()->width());
    EXPECT_GT(header->sectionSize(TDestModel::ColAddress), TDestModel::columnWidth(TDestModel::ColAddress));
}

TEST_F(JobWindowDestinations, UnreadableFileAndCancelledMapping)
{
    auto *w = openWindow(m_host, jobWithRows(2));
    std::unique_ptr<TfrmProcess> owner(w);
    // A missing file gives an error box, answered by the queued Ok. Nothing changes and the window
    // stays unmodified.
    m_dialogs.answerPath(path(u"missing.csv"_s));
    m_dialogs.answer(Dialogs::Ok);
    child<QPushButton>(w, "btnTelsFileIn")->click();
    const auto shown = m_dialogs.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].icon, Dialogs::Icon::Error);
    EXPECT_FALSE(shown[1].text.isEmpty());
    EXPECT_FALSE(w->modified());
    EXPECT_TRUE(child<QPushButton>(w, "btnTelsFileIn")->isEnabled());

    writeAll(path(u"list.csv"_s), "090,a\r\n");
    m_dialogs.clear();
    m_dialogs.answerPath(path(u"list.csv"_s));
    // Cancelling the mapping dialog adds no rows.
    whenModal<TfrmCsvSet>([](TfrmCsvSet *d) { d->btnCancel()->click(); });
    child<QPushButton>(w, "btnTelsFileIn")->click();
    // Choosing the file is enough to mark the window modified, even though no row was added.
    EXPECT_TRUE(w->modified()); // a file was chosen
    EXPECT_EQ(w->state().Dest.GetTelCount(), 2);
    EXPECT_TRUE(child<QPushButton>(w, "btnTelsFileIn")->isEnabled());
}

TEST_F(JobWindowDestinations, EntryAppendsOrInsertsAndRenumbers)
{
    // Rows 1..5, row 4 already sent.
    auto job = jobWithRows(5);
    // Items(3) is the fourth row, counting from zero.
    job->Items(3)->ResultCd = CallResult::Success;
    job->Items(3)->ResultNm = u"成功"_s;
    auto *w = openWindow(m_host, std::move(job));
    std::unique_ptr<TfrmProcess> owner(w);

    // The current row is index 2. With insert checked, the new row takes that position and the
    // rows after it shift down.
    w->sgdMain()->setCurrentIndex(w->state().Dest.index(2, 0));
    whenModal<TfrmTelAdd>([](TfrmTelAdd *d) {
        d->edtTelNo()->setText(u"090-9999-0000"_s);
        // The name's surrounding spaces are trimmed and the number's hyphens are removed, as the
        // checks on row 2 show.
        d->edtName()->setText(u" 新規 "_s);
        d->cbxInsert()->setChecked(true);
        d->btnOk()->click();
    });
    child<QPushButton>(w, "btnTelsNoIn")->click();
    const TDestModel &m = w->state().Dest;
    QStringList numbers;
    for (int r = 0; r < m.rowCount(); ++r)
        numbers << m.cellText(r, TDestModel::ColNo);
    EXPECT_EQ(numbers, (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s}));
    EXPECT_EQ(m.cellText(2, TDestModel::ColTelNo), u"09099990000"_s);
    EXPECT_EQ(m.cellText(2, TDestModel::ColName), u"新規"_s);
    EXPECT_EQ(m.cellText(2, TDestModel::ColState), u"0"_s);
    // The former fourth row is now at index 4 with No. 5. It kept its result text and state.
    EXPECT_EQ(m.cellText(4, TDestModel::ColResult), u"成功"_s); // the sent row moved with its result
    EXPECT_EQ(m.cellText(4, TDestModel::ColState), u"1"_s);
    EXPECT_EQ(w->state().Totals.Total, 6);
    EXPECT_TRUE(w->modified());

    // Appending after a list whose last "No." is 10 gives 11, whatever the row count.
    TDestRow last = m.row(5);
    last.OrdNo = 10;
    w->state().Dest.setRow(5, last);
    whenModal<TfrmTelAdd>([](TfrmTelAdd *d) {
        d->edtTelNo()->setText(u"9012345678"_s);
        d->btnOk()->click();
    });
    child<QPushButton>(w, "btnTelsNoIn")->click();
    EXPECT_EQ(m.rowCount(), 7);
    EXPECT_EQ(m.cellText(6, TDestModel::ColNo), u"11"_s);
    // This number is stored as typed, with no leading zero added.
    EXPECT_EQ(m.cellText(6, TDestModel::ColTelNo), u"9012345678"_s);
}

TEST_F(JobWindowDestinations, InsertIntoAnEmptyListFailsAndAddsNothing)
{
    auto *w = openWindow(m_host, jobWithRows(0));
    std::unique_ptr<TfrmProcess> owner(w);
    // index(0, 0) of an empty model is invalid, so there is no current row. The insert then fails
    // with the integer error shown, and the queued Ok answers it.
    w->sgdMain()->setCurrentIndex(w->state().Dest.index(0, 0));
    m_dialogs.answer(Dialogs::Ok);
    whenModal<TfrmTelAdd>([](TfrmTelAdd *d) {
        d->edtTelNo()->setText(u"0901"_s);
        d->cbxInsert()->setChecked(true);
        d->btnOk()->click();
    });
    child<QPushButton>(w, "btnTelsNoIn")->click();
    EXPECT_EQ(m_dialogs.texts(), QStringList{u"'' は整数ではありません。"_s});
    EXPECT_EQ(w->state().Dest.GetTelCount(), 0);
    // After the failure nothing was added and the entry button is usable again.
    EXPECT_TRUE(child<QPushButton>(w, "btnTelsNoIn")->isEnabled());
}

TEST_F(JobWindowDestinations, OneSearchWindowThatStaysWithItsJobWindow)
{
    // The area holds two job windows. The first is added last and maximised, so the test can see
    // whether the search window disturbs it.
    QMdiArea area;
    area.resize(900, 700);
    area.show();
    auto *first = openWindow(m_host, jobWithRows(5), 1);
    auto *second = openWindow(m_host, jobWithRows(3), 2);
    area.addSubWindow(second);
    QMdiSubWindow *firstFrame = area.addSubWindow(first);
    firstFrame->showMaximized();
    QCoreApplication::processEvents();

    // A window of its own beside the grid: the maximised job window stays maximised.
    child<QPushButton>(first, "btnTelsSearch")->click();
    QCoreApplication::processEvents();
    QPointer<TfrmSearch> search = CurrentSearchWindow();
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->isWindow());
    EXPECT_TRUE(search->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(search->parentWidget(), area.window());
    EXPECT_TRUE(search->isVisible());
    EXPECT_FALSE(search->isMaximized());
    EXPECT_TRUE(firstFrame->isMaximized());
    EXPECT_LT(search->width(), area.width() / 2);
    // At the top right of the area.
    const QRect client(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size());
    EXPECT_EQ(search->frameGeometry().top(), client.top());
    EXPECT_EQ(search->frameGeometry().right(), client.right());

    // A click in the second job window reuses the one search window, which stays with the first
    // window, as the search below shows.
    child<QPushButton>(second, "btnTelsSearch")->click();
    EXPECT_EQ(CurrentSearchWindow(), search.data());
    EXPECT_TRUE(firstFrame->isMaximized());

    // It searches the first window's list.
    search->cbxKey()->setCurrentIndex(search->cbxKey()->findText(u"送信先番号"_s));
    search->edtValue()->setText(u"09000000003"_s);
    // jobWithRows(5) gives the row at index 3 the number "090" followed by 00000003. The search
    // therefore lands on row 3 without any message.
    search->btnNextClick();
    EXPECT_EQ(first->sgdMain()->currentIndex().row(), 3);
    EXPECT_TRUE(m_dialogs.texts().isEmpty());

    // Closing its job window closes it.
    first->setModified(false);
    firstFrame->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(search);
    EXPECT_EQ(CurrentSearchWindow(), nullptr);

    // "ｷｬﾝｾﾙ" closes (and frees) it.
    child<QPushButton>(second, "btnTelsSearch")->click();
    search = CurrentSearchWindow();
    ASSERT_TRUE(search);
    search->btnCancel()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(search);
}
