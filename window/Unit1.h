// The control window.
#pragma once

#include "client/BrenvoClient.h"
#include "events/EventLog.h"
#include "ui/Forms.h"
#include "ui/Memo.h"
#include "ui/StdCtrls.h"
#include "window/DesktopNotifications.h"
#include "window/EventRules.h"
#include "window/EventViewer.h"
#include "window/LogFile.h"

#include "ui_Unit1.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

// The controls come from the form declaration, under their own names
// (ConnectButton, HostEdit, ...), as members of the window.
class TForm1 : public TForm, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget *Parent = nullptr);
    ~TForm1() override;

    void SearchButtonClick(QObject *Sender);
    void ConnectButtonClick(QObject *Sender);
    void DisconnectButtonClick(QObject *Sender);
    void SendButtonClick(QObject *Sender);

    // Called on the listener thread for every event line.
    void EventReceived(TObject *Sender, const QString &EventText);

    TBrenvoClient *Client() const { return FClient.get(); }
    // What each channel of the next connection is given: the defaults,
    // unless a test shortens the bound for a vanished instance.
    TChannelSettings ChannelSettings;

    // The event viewer, opened (or raised) on demand from the event list.
    TEventViewer *ShowEventViewer();
    // Every line of the log up to now into the file at Path, on a thread of
    // its own while the window goes on (SaveLogLines); false when
    // cancelled. Raises Exception with the system's words.
    bool SaveEvents(const QString &Path, const std::function<bool()> &AfterPiece = {});
    // "Ereignisse speichern …" (Ctrl+S): the standard save dialog (unless
    // Path is given), then SaveEvents; a failure shows the error box.
    void SaveEventsAs(QString Path = QString());
    TEventViewer *EventViewer() const { return FViewer; }
    // The rows set apart from the lines, for the viewer only: the list's
    // own text never holds them.
    const std::vector<TEventMark> &Marks() const { return FLog.Marks(); }
    // Every line with its time, and the marks among them.
    const TEventLog &Log() const { return FLog; }

    // The rules that mark and report arriving lines; reports go to the
    // desktop's notifications.
    TEventRules Rules;

    // "Ereignisse fortlaufend speichern …": from now on every line goes to
    // Path as it arrives, with the lines there are first when WithPast;
    // raises Exception with the system's words. A later failure to write
    // shows the error box once, puts a mark in the viewer and stops it.
    void StartLogFile(const QString &Path, bool WithPast = true);
    void StopLogFile();
    const TLogFile *LogFile() const { return FLogFile.get(); }
    // The entry, checked while logging, for the list's and the viewer's
    // context menus: a dialog to start, or a stop.
    void AddLogFileEntry(QMenu &Menu);

protected:
    void closeEvent(QCloseEvent *E) override;

private:
    void AddMark(std::int64_t At, const QString &Text, TEventMark::TKind Kind = TEventMark::TKind::Ended,
                 const QString &Detail = QString());
    void ChooseLogFile();
    void LogFileFailed(const QString &Words);
    TEventLog FLog; // before the client, which hands lines over to it
    std::unique_ptr<TBrenvoClient> FClient;
    QPointer<TEventViewer> FViewer;
    std::unique_ptr<TLogFile> FLogFile;
    TDesktopNotifications FNotifications;
};

extern TForm1 *Form1;
