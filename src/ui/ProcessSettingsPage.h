#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableView;
class TScheduleModel;
struct TJobSettings;

// The job window's page "運用条件": the title, the send time (at once, or the schedule grid over the
// job's schedule model and its buttons), the message with its character count and tag buttons, and
// the daily limit. Every change the operator makes is told (edited).
class TProcessSettingsPage : public QWidget
{
    Q_OBJECT
public:
    TProcessSettingsPage(TScheduleModel &schedule, QWidget *parent = nullptr);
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
    QTableView *sgdSchedule() const { return m_sgdSchedule; }

signals:
    void edited();

private:
    void applyLimitEnabling();
    void applyScheduleChoice();
    void memMessageChange();
    void appendTag(const QString &tag);
    void btnScheAllDelClick();
    void btnScheDelClick();
    void btnScheEdtClick();

    TScheduleModel &m_schedule;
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
