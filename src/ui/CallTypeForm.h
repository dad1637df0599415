#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QRadioButton;
namespace Engine {
struct TCallTypeOffer;
}

// "送信方法の選択": where a job that has results resumes. The choices the rows do not allow are
// disabled ("失敗なし", "未送信なし").
class TfrmCallType : public QDialog
{
    Q_OBJECT
public:
    TfrmCallType(const Engine::TCallTypeOffer &offer, QWidget *parent = nullptr);

    // Shows the question; the chosen kind (0 first row, 1 failures, 2 unsent rows) or -1 (Cancel).
    static int Select(const Engine::TCallTypeOffer &offer, QWidget *parent = nullptr);
    // Tests answer the question through this instead of the user (set: the dialog is not shown).
    static inline std::function<int(TfrmCallType &)> scriptedAnswer;

    int chosen() const;
    void choose(int kind);
    QRadioButton *choice(int kind) const { return m_choices[kind]; }
    QLabel *pnlFailure() const { return m_pnlFailure; }
    QLabel *pnlUnsent() const { return m_pnlUnsent; }
    QPushButton *btnOk() const { return m_btnOk; }

    static const QString Caption;
    static const QString Prompt;

private:
    QRadioButton *m_choices[3] = {};
    QLabel *m_arrows[3] = {};
    QLabel *m_pnlFailure = nullptr;
    QLabel *m_pnlUnsent = nullptr;
    QPushButton *m_btnOk = nullptr;
};
