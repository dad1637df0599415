#pragma once

#include <QDialog>

class QLabel;

// "バージョン情報": product line, name and version.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    QLabel *lblVersion() const { return m_lblVersion; }

private:
    QLabel *m_lblVersion;
};
