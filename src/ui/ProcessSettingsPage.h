#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableView;
class TDestModel;
class TScheduleModel;
struct TJobSettings;

// The message as the phones get it over a job's destinations: the longest after the tags are
// filled, and how many destinations go over the SMS length limit (they go out as several SMS).
struct TFilledLength
{
    qsizetype longest = 0;
    qsizetype over = 0;
    bool operator==(const TFilledLength &) const = default;
};
// The values of one destination that the tags take.
struct TTagValues
{
    QString name, zip, address;
};

// The job window's page "運用条件": the title, the send time (at once, or the schedule grid over the
// job's schedule model and its buttons), the message with its character count and tag buttons, and
// the daily limit. Every change the operator makes is told (edited). Beside the count, the length
// after the tags are filled over the destinations, recounted a moment after the message or the
// destinations change, on a thread of its own.
class TProcessSettingsPage : public QWidget
{
    Q_OBJECT
public:
    TProcessSettingsPage(TScheduleModel &schedule, const TDestModel &dest, QWidget *parent = nullptr);
    ~TProcessSettingsPage() override;

    // The controls into the settings: the title and message as they were loaded while their
    // controls show them unchanged (the controls may shorten or normalise them).
    void collectSettings(TJobSettings &s) const;
    void showSettings(const TJobSettings &s);
    // The page while the job can be edited, or locked while it runs.
    void setEditable(bool editable);

    QString titleText() const;
    QLineEdit *edtTitle() const { return m_edtTitle; }
    QPlainTextEdit *memMessage() const { return m_memMessage; }
    QLabel *lblCharCount() const { return m_lblCharCount; }
    QLabel *lblFilledLength() const { return m_lblFilledLength; }
    // The figures of the last recount (none until it is done).
    const TFilledLength &filledLength() const { return m_filled; }
    bool filledLengthPending() const { return m_filledPending > 0 || m_filledTimer.isActive(); }

    // The memo's text over the destinations, each filled as it is sent (TSendEngine::FillMessageTags).
    static TFilledLength measureFilled(const QString &text, const std::vector<TTagValues> &rows);
    QTableView *sgdSchedule() const { return m_sgdSchedule; }

signals:
    void edited();
    // A recount of the filled length is shown.
    void filledLengthShown();

private:
    void applyLimitEnabling();
    void applyScheduleChoice();
    void memMessageChange();
    void appendTag(const QString &tag);
    void scheduleFilledLength();
    void startFilledLength();
    void showFilledLength(quint64 generation, const TFilledLength &figures);
    void btnScheAllDelClick();
    void btnScheDelClick();
    void btnScheEdtClick();

    TScheduleModel &m_schedule;
    const TDestModel &m_dest;
    QTimer m_filledTimer;
    quint64 m_filledGeneration = 0;
    int m_filledPending = 0;
    TFilledLength m_filled;
    QLabel *m_lblFilledLength = nullptr;
    QString m_titleLoaded, m_titleShown, m_messageLoaded, m_messageShown;
    QLabel *m_pnlCaptions[4] = {};
    QLineEdit *m_edtTitle = nullptr;
    QRadioButton *m_rbAtOnce = nullptr;
    QRadioButton *m_rbSchedule = nullptr;
    QTableView *m_sgdSchedule = nullptr;
    QPushButton *m_btnScheAllDel = nullptr;
    QPushButton *m_btnScheDel = nullptr;
    QPushButton *m_btnScheEdt = nullptr;
    QPlainTextEdit *m_memMessage = nullptr;
    QLabel *m_lblCharCount = nullptr;
    QCheckBox *m_cbxHasCount = nullptr;
    QComboBox *m_cbxCountKind = nullptr;
    QSpinBox *m_edtCount = nullptr;
};
