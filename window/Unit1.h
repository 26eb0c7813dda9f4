// The control window.
#pragma once

#include "client/BrenvoClient.h"
#include "ui/Forms.h"
#include "ui/Memo.h"
#include "ui/StdCtrls.h"

#include "ui_Unit1.h"

#include <memory>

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

private:
    std::unique_ptr<TBrenvoClient> FClient;
};

extern TForm1 *Form1;
