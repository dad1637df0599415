// Job window figures on a job of 100,000 rows with Japanese names and addresses, offscreen:
//  - opening: loading the file into a job alone, against loading it and filling a window until the
//    destination grid has painted its rows; the memory the window adds over the loaded job;
//  - saving: GetPeltoTelData and the window's save, against the plain save of the same job;
//  - deleting a block of 1,000 rows near the top (with renumbering, through the button and its
//    question), and the character count on each keystroke of a 500-character message;
//  - the length after the tags are filled over every row: the copy of the values on the main
//    thread, the filling on its thread, and from a keystroke until the figure is shown (with the
//    wait after the last change).
//   bench_job_window [rows] [rounds]
#include "Dialogs.h"
#include "JobHost.h"
#include "JobState.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"
#include "ProcessSettingsPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

class BenchHost : public TJobHost
{
public:
    int lineCount() const override { return 4; }
    bool anyLineBusy() const override { return false; }
    void saveJobWindow(TfrmProcess *, bool) override {}
    void setSaveCommandEnabled(bool) override {}
    void jobWindowClosed(TfrmProcess *) override {}
};

std::unique_ptr<TPeltoTelObject> makeJob(int rows)
{
    static const char16_t *const surnames[] = {u"佐藤", u"鈴木", u"高橋", u"田中", u"伊藤",
                                               u"渡辺", u"山本", u"中村", u"小林", u"長谷川"};
    static const char16_t *const given[] = {u"太郎", u"花子", u"翔太", u"陽菜", u"大翔", u"由美子"};
    static const char16_t *const places[] = {u"東京都新宿区西新宿", u"神奈川県横浜市中区本町",
                                             u"大阪府大阪市北区梅田", u"愛知県名古屋市中区栄",
                                             u"福岡県福岡市博多区博多駅前"};
    std::mt19937 rng(20240105);
    const auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
    auto job = std::make_unique<TPeltoTelObject>();
    job->Title = QStringLiteral("春の特別ご案内");
    job->Message = QStringLiteral("<#名前#>様\r\n春の特別セールのご案内です。");
    job->FileNameDt = 45296.5;
    job->DtFrom = 45296.4;
    for (int i = 0; i < rows; ++i) {
        TCallDataObject *r = job->Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("090%1").arg(pick(100000000), 8, 10, QLatin1Char('0'));
        r->CustName =
            QString::fromUtf16(surnames[pick(10)]) + QLatin1Char(' ') + QString::fromUtf16(given[pick(6)]);
        r->ZipCd = QStringLiteral("%1-%2").arg(100 + pick(900)).arg(pick(10000), 4, 10, QLatin1Char('0'));
        r->Address =
            QString::fromUtf16(places[pick(5)]) + QString::number(1 + pick(30)) + QStringLiteral("丁目");
        if (i % 3 == 0) {
            r->DtFrom = 45296.4 + i / 86400.0;
            r->ProcSec = 3;
            r->ExecNum = QStringLiteral("1");
            r->ResultNm = QStringLiteral("成功");
            r->ResultCd = 1;
            r->ChNo = 1;
            r->MyTelNo = QStringLiteral("08000000001");
        }
    }
    job->TelCount = rows;
    return job;
}

double rssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.qjb"));
    const QString out = dir.filePath(QStringLiteral("out.qjb"));
    makeJob(rows)->SaveToFile(file);
    std::printf("rows %d, file %lld bytes, rounds %d (medians)\n", rows, QFile(file).size(), rounds);

    BenchHost host;
    // Memory first, on a heap that has not yet held a big window: once for the first window of the
    // process (Qt's own start-up of widgets, fonts and painting included), once for the window
    // alone (a one-row window shown first).
    double firstMb = 0.0, windowMb = 0.0;
    const auto measure = [&](bool warm) {
        if (warm) {
            auto one = std::make_unique<TPeltoTelObject>();
            one->Add()->OrdNo = 1;
            TfrmProcess *w = TfrmProcess::Construct(&host, QString(), 45296.5, std::move(one), 2);
            w->SetPeltoTelData();
            w->show();
            QCoreApplication::processEvents();
            delete w;
        }
        auto job = TPeltoTelObject::Load(file);
        const double loaded = rssMb();
        TfrmProcess *w = TfrmProcess::Construct(&host, file, 45296.5, std::move(job), 1);
        w->SetPeltoTelData();
        w->show();
        QCoreApplication::processEvents();
        (warm ? windowMb : firstMb) = rssMb() - loaded;
        delete w;
        QCoreApplication::processEvents();
    };
    measure(false);
    measure(true);
    std::vector<double> construct, setData, load, open, fill, plainSave, windowSave, del;
    double keystroke = 0.0;
    double filledCopy = 0.0, filledFill = 0.0, filledShown = 0.0;
    QString filledText;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        auto alone = TPeltoTelObject::Load(file);
        load.push_back(ms(t));
        alone.reset();

        t.restart();
        auto job = TPeltoTelObject::Load(file);
        QElapsedTimer f;
        f.start();
        TfrmProcess *w = TfrmProcess::Construct(&host, file, 45296.5, std::move(job), 1);
        construct.push_back(ms(f));
        QElapsedTimer s;
        s.start();
        w->SetPeltoTelData();
        setData.push_back(ms(s));
        w->setModified(false);
        w->show();
        w->sgdMain()->viewport()->repaint();
        QCoreApplication::processEvents();
        open.push_back(ms(t));
        fill.push_back(ms(f));

        t.restart();
        w->job().SaveToFile(out);
        plainSave.push_back(ms(t));
        t.restart();
        w->GetPeltoTelData();
        w->SaveProcessFile(out);
        windowSave.push_back(ms(t));

        // 1,000 rows from row 11 on, through the button and its question.
        QTableView *grid = w->sgdMain();
        grid->selectionModel()->select(
            QItemSelection(grid->model()->index(10, 0), grid->model()->index(1009, 10)),
            QItemSelectionModel::ClearAndSelect);
        {
            Dialogs::Script script;
            script.answer(Dialogs::Ok);
            t.restart();
            w->findChild<QPushButton *>(QStringLiteral("btnTelsDel"))->click();
            grid->viewport()->repaint();
            QCoreApplication::processEvents();
            del.push_back(ms(t));
        }

        if (round == 0) {
            QPlainTextEdit *memo = w->memMessage();
            memo->setPlainText(QString(500, QChar(0x3042)));
            memo->moveCursor(QTextCursor::End);
            const int keys = 1000;
            t.restart();
            for (int k = 0; k < keys; ++k) {
                memo->insertPlainText(QStringLiteral("あ"));
                QCoreApplication::processEvents();
            }
            keystroke = ms(t) / keys;

            TProcessSettingsPage *page = w->settingsPage();
            memo->setPlainText(QStringLiteral("<#名前#>様\n<#住所#>のお客様へ、秋のご案内です。"));
            const TDestModel &dest = w->state().Dest;
            t.restart();
            std::vector<TTagValues> values;
            values.reserve(size_t(dest.GetTelCount()));
            for (int r = 0; r < dest.GetTelCount(); ++r)
                values.push_back({dest.row(r).CustName, QString(), dest.row(r).Address});
            filledCopy = ms(t);
            t.restart();
            const TFilledLength filled = TProcessSettingsPage::measureFilled(memo->toPlainText(), values);
            filledFill = ms(t);
            while (page->filledLengthPending())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            t.restart();
            memo->insertPlainText(QStringLiteral("。"));
            while (page->filledLengthPending())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            filledShown = ms(t);
            filledText = page->lblFilledLength()->text() + QStringLiteral(" (longest %1)").arg(filled.longest);
        }
        delete w;
        QCoreApplication::processEvents();
    }
    const double l = median(load), o = median(open), fi = median(fill), ps = median(plainSave),
                 ws = median(windowSave);
    std::printf("load into a job alone            %8.1f ms\n", l);
    std::printf("open into a window (load + fill) %8.1f ms  = %.2f x load\n", o, o / l);
    std::printf("  of which window fill + paint   %8.1f ms  = %.2f x load\n", fi, fi / l);
    std::printf("    window creation              %8.1f ms\n", median(construct));
    std::printf("    SetPeltoTelData              %8.1f ms\n", median(setData));
    std::printf("memory the window adds           %8.1f MB (resident, over the loaded job; a row %d bytes)\n",
                windowMb, int(sizeof(TDestRow)));
    std::printf("  first window of the process    %8.1f MB (with Qt's start-up of widgets and fonts)\n",
                firstMb);
    std::printf("plain save of the job            %8.1f ms\n", ps);
    std::printf("GetPeltoTelData + window save    %8.1f ms  = %.2f x plain save\n", ws, ws / ps);
    std::printf("delete 1,000 rows near the top   %8.1f ms\n", median(del));
    std::printf("character count per keystroke    %8.3f ms (500+ characters)\n", keystroke);
    std::printf("filled length: copy of the values %7.1f ms (main thread)\n", filledCopy);
    std::printf("  filling every row               %7.1f ms (its own thread)\n", filledFill);
    std::printf("  keystroke until shown           %7.1f ms (of which the wait after the change 250 ms)\n",
                filledShown);
    std::printf("  %s\n", qPrintable(filledText));
    return 0;
}
