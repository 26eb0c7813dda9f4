// The control window.
#pragma once

#include "client/BrenvoClient.h"
#include "ui/Forms.h"
#include "ui/Memo.h"
#include "ui/StdCtrls.h"
#include "window/EventViewer.h"

#include "ui_Unit1.h"

#include <QPointer>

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
    TEventViewer *EventViewer() const { return FViewer; }
    // The rows set apart from the lines, for the viewer only: the list's
    // own text never holds them.
    const std::vector<TEventMark> &Marks() const { return FMarks; }

private:
    void AddMark(std::int64_t At, const QString &Text);
    std::unique_ptr<TBrenvoClient> FClient;
    std::vector<TEventMark> FMarks;
    QPointer<TEventViewer> FViewer;
};

extern TForm1 *Form1;
