#pragma once

#include <QMainWindow>

class QLabel;
class QMdiArea;
class THandOverServer;

// The main window: the frame that holds the job windows.
class TfrmFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmFrame(QWidget *parent = nullptr);
    ~TfrmFrame() override;

    // Receiver of a job file path handed over by a second start.
    void OnCopyData(const QString &path);

    QLabel *statusPanel(int index) const;
    QMdiArea *mdiArea() const { return m_mdi; }

signals:
    void jobFileHandedOver(const QString &path);

private:
    QMdiArea *m_mdi;
    QLabel *m_panels[3];
    THandOverServer *m_handOver;
};
