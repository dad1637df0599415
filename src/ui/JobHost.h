// src/ui/JobHost.h
#pragma once

class QString;
class TfrmProcess;

// What a job window needs from the window that holds it: the main window, or a small host in tests.
class TJobHost {
public:
    virtual ~TJobHost() = default;
    // Lines configured at start (ADAPTA/COUNT).
    virtual int lineCount() const = 0;
    // True while any line of the program has a send in progress (one whose result is not recorded
    // yet; a line's interval after its send does not count).
    virtual bool anyLineBusy() const = 0;
    // The main window's save of this window (save dialog when needed, then GetPeltoTelData,
    // SaveProcessFile and the recent-file list). The window's modified() tells whether it saved.
    virtual void saveJobWindow(TfrmProcess *window, bool saveAs) = 0;
    // Enables or disables the main window's "ファイル保存" command.
    virtual void setSaveCommandEnabled(bool enabled) = 0;
    // Called while the window is destroyed: its slot becomes free.
    virtual void jobWindowClosed(TfrmProcess *window) = 0;
    // The window's run ended with every row done (text: what the operator is told).
    virtual void jobCompleted(TfrmProcess * /*window*/, const QString & /*text*/) {}
};
