// The control window.
#pragma once

#include "BrenvoClient.h"
#include "Forms.h"
#include "Memo.h"
#include "StdCtrls.h"

#include <memory>

namespace Ui {
class TForm1;
}

class TForm1 : public TForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget *Parent = nullptr);
    ~TForm1() override;

    // The controls, in declaration order.
    TButton *ConnectButton;
    TEdit *HostEdit;
    TEdit *CommandPortEdit;
    TLabel *Label1;
    TEdit *EventPortEdit;
    TLabel *Label2;
    TEdit *CommandIDEdit;
    TEdit *CommandParamEdit;
    TButton *SendButton;
    TLabel *CommandResultLabel;
    TLabel *Label3;
    TLabel *Label4;
    TLabel *Label5;
    TMemo *EventMemo;
    TButton *SearchButton;
    TButton *DisconnectButton;

    void SearchButtonClick(QObject *Sender);
    void ConnectButtonClick(QObject *Sender);
    void DisconnectButtonClick(QObject *Sender);
    void SendButtonClick(QObject *Sender);

    // Called on the listener thread for every event line.
    void EventReceived(TObject *Sender, const QString &EventText);

    TBrenvoClient *Client() const { return FClient; }

private:
    std::unique_ptr<Ui::TForm1> FUi;
    TBrenvoClient *FClient = nullptr;
};

extern TForm1 *Form1;

// A port field's number; values outside 0..65535 are refused.
std::uint16_t PortFromText(const QString &Text);
