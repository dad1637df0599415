// The import's mapping dialog, the entry dialog and the search window, offscreen.
#include "Cp932.h"
#include "CsvSetForm.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "SearchForm.h"
#include "TelAddForm.h"
#include "TelEntry.h"
#include "WidgetTestApp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class Dialog : public testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        m_ini = std::make_unique<TIniFile>(m_tmp.filePath(u"peltosms.ini"_s));
        Cmn::Ini = m_ini.get();
    }
    void TearDown() override { Cmn::Ini = nullptr; }

    QTemporaryDir m_tmp;
    std::unique_ptr<TIniFile> m_ini;
    Dialogs::Script m_dialogs;
};

QStringList items(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

} // namespace

TEST_F(Dialog, CsvSetStartsFromTheRememberedMappingAndWritesWhatIsAssigned)
{
    m_ini->write(IniKeys::CsvSelected, u"2,0,9"_s); // column 9 does not exist: the field stays free
    m_ini->write(IniKeys::CsvAddrNum, u"2"_s);
    m_ini->write(IniKeys::CsvKakomu, u"0"_s);
    const QStringList labels = CsvColumnLabels(u"氏名,〒,電話,住所1,住所2"_s);
    TfrmCsvSet form(labels);
    EXPECT_EQ(form.windowTitle(), u"CSVファイル項目対応設定"_s);
    EXPECT_EQ(items(form.lstFile()),
              (QStringList{labels[0] + u" ⇔ 名前"_s, labels[1], labels[2] + u" ⇔ 送信先番号"_s, labels[3], labels[4]}));
    EXPECT_EQ(items(form.lstTarget()), (QStringList{u"郵便番号"_s, u"住所"_s}));
    EXPECT_EQ(form.rgpAddrNum()->checkedId(), 2);
    EXPECT_TRUE(form.cbxDedup()->isChecked());
    EXPECT_FALSE(form.cbxKakomu()->isChecked());
    EXPECT_FALSE(form.cbxHasTitle()->isChecked());
    // Column 1 holds 名前: only ">" can act.
    EXPECT_EQ(form.lstFile()->currentRow(), 0);
    EXPECT_FALSE(form.btnAssign()->isEnabled());
    EXPECT_TRUE(form.btnUnassign()->isEnabled());

    // 〒 gets 郵便番号, 住所1 gets 住所; then 名前 goes back to the targets.
    form.lstFile()->setCurrentRow(1);
    EXPECT_TRUE(form.btnAssign()->isEnabled());
    EXPECT_FALSE(form.btnUnassign()->isEnabled());
    form.btnAssignClick();
    form.lstFile()->setCurrentRow(3);
    form.btnAssignClick();
    EXPECT_EQ(form.lstTarget()->count(), 0);
    EXPECT_FALSE(form.btnAssign()->isEnabled());
    form.lstFile()->setCurrentRow(0);
    form.btnUnassignClick();
    EXPECT_EQ(items(form.lstTarget()), QStringList{u"名前"_s});
    EXPECT_EQ(form.lstTarget()->currentRow(), 0);
    EXPECT_EQ(form.lstFile()->item(0)->text(), labels[0]);

    form.cbxHasTitle()->setChecked(true);
    form.btnOkClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_EQ(m_ini->read(IniKeys::CsvSelected), u"2,,1,3"_s);
    EXPECT_EQ(m_ini->read(IniKeys::CsvAddrNum), u"2"_s);
    EXPECT_EQ(m_ini->read(IniKeys::CsvJufukuTel), u"-1"_s);
    EXPECT_EQ(m_ini->read(IniKeys::CsvKakomu), u"0"_s);
    EXPECT_EQ(m_ini->read(IniKeys::CsvHasTitle), u"-1"_s);
}

TEST_F(Dialog, CsvSetRefusesWithoutTheNumberAndCancelWritesNothing)
{
    TfrmCsvSet form(CsvColumnLabels(u"a,b"_s));
    EXPECT_EQ(items(form.lstTarget()), (QStringList{u"送信先番号"_s, u"名前"_s, u"郵便番号"_s, u"住所"_s}));
    EXPECT_EQ(form.rgpAddrNum()->checkedId(), 1);
    EXPECT_TRUE(form.cbxKakomu()->isChecked());
    form.lstTarget()->setCurrentRow(1); // 名前 to column 1, the number still free
    form.btnAssignClick();
    m_dialogs.answer(Dialogs::Ok);
    form.btnOkClick();
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text, u"送信先番号は必須です。"_s);
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Warning);
    EXPECT_NE(form.result(), QDialog::Accepted);
    form.btnCancel()->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(m_ini->read(IniKeys::CsvSelected), QString());

    // A first line without values: nothing to map, the number can never be given.
    TfrmCsvSet empty(CsvColumnLabels(QString()));
    EXPECT_EQ(empty.lstFile()->count(), 0);
    EXPECT_FALSE(empty.btnAssign()->isEnabled());
    EXPECT_FALSE(empty.btnUnassign()->isEnabled());
}

// The preview under the options shows the first lines as the import takes them, and follows every
// box, the address count and the assignments.
TEST_F(Dialog, CsvSetPreviewFollowsTheBoxesAndTheMapping)
{
    TCsvSource source;
    source.setBytes(Cp932::fromUnicode(
        u"電話番号,氏名,郵便番号,住所1,住所2\r\n"
        "090-1234-5678,山田 太郎,123-4567,東京都,港区\r\n"
        "\"080-1111-2222\",\"佐藤 花子\",\"105-0011\",\"東京都港区芝公園4-2-8, 東京タワー\",\"\"\r\n"
        "\r\n"
        "9012345678,重複,,,\r\n"
        "07000000000,六行目,,,\r\n"
        "07000000001,七行目,,,\r\n"_s));
    m_ini->write(IniKeys::CsvSelected, u"0,1,2,3"_s);
    m_ini->write(IniKeys::CsvHasTitle, u"-1"_s);
    TfrmCsvSet form(source);
    const QTableWidget *preview = form.sgdPreview();
    ASSERT_NE(preview, nullptr);
    auto rows = [preview] {
        QStringList out;
        for (int r = 0; r < preview->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < preview->columnCount(); ++c)
                cells << (preview->item(r, c) ? preview->item(r, c)->text() : QString());
            out << cells.join(u'|');
        }
        return out;
    };
    QStringList headers;
    for (int c = 0; c < preview->columnCount(); ++c)
        headers << preview->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers,
              (QStringList{u"行"_s, u"送信先番号"_s, u"名前"_s, u"郵便番号"_s, u"住所"_s, u"備考"_s}));
    // The header line and the next five lines.
    EXPECT_EQ(
        rows(),
        (QStringList{u"1|||||項目名の行のため取り込みません"_s, u"2|09012345678|山田 太郎|123-4567|東京都|"_s,
                     u"3|08011112222|佐藤 花子|105-0011|東京都港区芝公園4-2-8, 東京タワー|"_s,
                     u"4|||||空行のため取り込みません"_s,
                     u"5|09012345678|重複|||重複TELのため取り込みません"_s, u"6|07000000000|六行目|||"_s}))
        << rows().join(u'\n').toStdString();
    form.show();
    SaveWidgetShot(&form, u"csv-mapping-preview"_s);

    // Without "every value quoted" the blank splits 山田 太郎 and the later values move on.
    form.cbxKakomu()->setChecked(false);
    EXPECT_EQ(rows().value(1), u"2|09012345678|山田|太郎|123-4567|"_s);
    SaveWidgetShot(&form, u"csv-mapping-preview-unquoted"_s);
    EXPECT_EQ(rows().value(2), u"3|08011112222|佐藤 花子|105-0011|東京都港区芝公園4-2-8, 東京タワー|"_s);
    form.cbxKakomu()->setChecked(true);

    // Two address columns; 名前 taken away; duplicates kept; the first line a destination too.
    form.rgpAddrNum()->button(2)->setChecked(true);
    form.lstFile()->setCurrentRow(1);
    form.btnUnassignClick();
    form.cbxDedup()->setChecked(false);
    form.cbxHasTitle()->setChecked(false);
    EXPECT_EQ(rows(),
              (QStringList{u"1|0電話番号||郵便番号|住所1住所2|"_s, u"2|09012345678||123-4567|東京都港区|"_s,
                           u"3|08011112222||105-0011|東京都港区芝公園4-2-8, 東京タワー|"_s,
                           u"4|||||空行のため取り込みません"_s, u"5|09012345678||||"_s}))
        << rows().join(u'\n').toStdString();

    // Without the number nothing would be imported, and the preview says why.
    form.lstFile()->setCurrentRow(0);
    form.btnUnassignClick();
    EXPECT_EQ(rows().value(1), u"2|||||送信先番号が対応づけられていません"_s);
    // What the dialog shows is what it writes: nothing was written yet.
    EXPECT_EQ(m_ini->read(IniKeys::CsvSelected), u"0,1,2,3"_s);
}

TEST_F(Dialog, TelAddChecksTheNumber)
{
    struct Case
    {
        QString typed;
        QString message; // empty: accepted
        QString stored;
    };
    const Case cases[] = {
        {u"090-1234-5678"_s, {}, u"09012345678"_s},
        {u" 9012345678 "_s, {}, u"9012345678"_s}, // no 0 put in front, unlike the import
        // full-width digits, blanks (an ideographic one too) and every common hyphen form
        {u"０９０－１２３４　５６７８"_s, {}, u"09012345678"_s},
        {u"090 ‐1234―5678ー"_s, {}, u"09012345678"_s},
        {u"+81 90 1234 5678"_s, {}, u"+819012345678"_s},
        {u"090-ABCD"_s, u"電話番号を半角数値で入力してください。"_s, {}},
        {u"09012345678,090"_s, u"電話番号を半角数値で入力してください。"_s, {}},
        {u"12"_s, u"電話番号の桁数が正しくありません。"_s, {}},
        {u"999999999999999999999"_s, u"電話番号の桁数が正しくありません。"_s, {}}, // 21 digits
        {u"---"_s, u"電話番号を入力してください。"_s, {}},
        {u"　ー"_s, u"電話番号を入力してください。"_s, {}},
        {QString(), u"電話番号を入力してください。"_s, {}},
    };
    for (const Case &c : cases) {
        m_dialogs.clear();
        TfrmTelAdd form;
        EXPECT_EQ(form.windowTitle(), u"送信先入力"_s);
        form.edtTelNo()->setText(c.typed);
        form.edtName()->setText(u" 山田 太郎 "_s);
        if (!c.message.isEmpty())
            m_dialogs.answer(Dialogs::Ok);
        form.btnOkClick();
        if (c.message.isEmpty()) {
            EXPECT_EQ(form.result(), QDialog::Accepted) << c.typed.toStdString();
            EXPECT_TRUE(m_dialogs.texts().isEmpty());
            EXPECT_EQ(form.entry().TelNo, c.stored);
            EXPECT_EQ(form.entry().CustName, u"山田 太郎"_s);
        } else {
            EXPECT_NE(form.result(), QDialog::Accepted) << c.typed.toStdString();
            EXPECT_EQ(m_dialogs.texts(), QStringList{c.message}) << c.typed.toStdString();
        }
    }
}

namespace {

// A destination grid as the search window sees it: header texts, some rows, a hidden column.
struct Grid
{
    Grid()
    {
        model.setHorizontalHeaderLabels({u"No."_s, u"結果"_s, u"送信先番号"_s, u"状態"_s});
        const char16_t *rows[][3] = {{u"1", u"", u"09011112222"}, {u"2", u"成功", u"09012345678"},
                                     {u"3", u"", u"08000000000"}, {u"4", u"失敗", u"09012345678"},
                                     {u"5", u"", u"09012345678"}};
        for (auto &r : rows) {
            QList<QStandardItem *> items;
            for (const char16_t *t : r)
                items.append(new QStandardItem(QString::fromUtf16(t)));
            items.append(new QStandardItem(u"0"_s));
            model.appendRow(items);
        }
        view.setModel(&model);
        view.setColumnHidden(3, true);
    }
    int currentRow() const { return view.currentIndex().row() + 1; }

    QStandardItemModel model;
    QTableView view;
};

} // namespace

TEST_F(Dialog, SearchByValueGoesOnFromTheHitAndStartsAgainAfterAMiss)
{
    Grid g;
    int pageShown = 0;
    TfrmSearch search(&g.view, [&pageShown] { ++pageShown; });
    EXPECT_EQ(search.windowTitle(), u"検索"_s);
    ASSERT_EQ(search.cbxKey()->count(), 3); // the hidden state column is no key
    EXPECT_EQ(search.cbxKey()->currentIndex(), -1);

    search.btnNextClick();
    EXPECT_EQ(m_dialogs.texts(), QStringList{u"検索項目を選択してください。"_s});

    search.cbxKey()->setCurrentIndex(2);
    search.edtValue()->setText(u"090-1234-5678"_s);
    m_dialogs.clear();
    std::vector<int> hits;
    for (int i = 0; i < 5; ++i) {
        search.btnNextClick();
        hits.push_back(m_dialogs.texts().isEmpty() ? g.currentRow() : -1);
        if (i == 0) // a row changed after the series started is still found: the snapshot holds it
            g.model.item(3, 2)->setText(u"0"_s);
        m_dialogs.clear();
    }
    EXPECT_EQ(hits, (std::vector<int>{2, 4, 5, -1, 2}));
    EXPECT_EQ(g.view.currentIndex().column(), 2);
    EXPECT_EQ(pageShown, 6);

    // A hit, then the operator moves up: the series goes on from the current row.
    Grid h;
    TfrmSearch again(&h.view, {});
    again.cbxKey()->setCurrentIndex(2);
    again.edtValue()->setText(u"09012345678"_s);
    again.btnNextClick();
    again.btnNextClick();
    EXPECT_EQ(h.currentRow(), 4);
    h.view.setCurrentIndex(h.model.index(0, 2));
    again.btnNextClick();
    EXPECT_EQ(h.currentRow(), 5);
}

TEST_F(Dialog, SearchForAnyValueVisitsEveryRowWithAResult)
{
    Grid g;
    TfrmSearch search(&g.view, {});
    search.cbxKey()->setCurrentIndex(1);
    search.rbAny()->setChecked(true);
    EXPECT_FALSE(search.edtValue()->isEnabled());
    std::vector<int> hits;
    for (int i = 0; i < 4; ++i) {
        m_dialogs.clear();
        search.btnNextClick();
        const auto shown = m_dialogs.shown();
        hits.push_back(shown.empty() ? g.currentRow() : -1);
        if (!shown.empty()) {
            EXPECT_EQ(shown[0].text, u"見つかりませんでした。"_s);
            EXPECT_EQ(shown[0].icon, Dialogs::Icon::Information);
        }
    }
    EXPECT_EQ(hits, (std::vector<int>{2, 4, -1, 2}));
    // The search never changes the grid.
    EXPECT_EQ(g.model.item(1, 1)->text(), u"成功"_s);
    EXPECT_EQ(g.model.rowCount(), 5);
}
