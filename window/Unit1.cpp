#include "window/Unit1.h"

#include "ui/Dialogs.h"

#include <memory>

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *Parent) : TForm(Parent)
{
    setupUi(this);
    Loaded();

    OnClick(SearchButton, [this](QObject *Sender) { SearchButtonClick(Sender); });
    OnClick(ConnectButton, [this](QObject *Sender) { ConnectButtonClick(Sender); });
    OnClick(DisconnectButton, [this](QObject *Sender) { DisconnectButtonClick(Sender); });
    OnClick(SendButton, [this](QObject *Sender) { SendButtonClick(Sender); });
}

TForm1::~TForm1()
{
    // A window that goes while connected closes its connection as
    // "Trennen" does, while its controls still exist: a line already handed
    // over is carried out on them during the wait, and no later line is
    // handed over at all. (The program's own window is never freed; the
    // process ends with it.)
    if (FClient) {
        FClient->SetOnEventReceived({});
        FClient.reset();
    }
}

void TForm1::SearchButtonClick(QObject *)
{
    const std::uint16_t Port = PortFromText(CommandPortEdit->text());
    const QString Host = TBrenvoClient::FindHost(Port);
    if (!Host.isEmpty())
        HostEdit->setText(Host);
    else
        ShowMessage(NoInstanceFoundText());
}

void TForm1::ConnectButtonClick(QObject *)
{
    const std::uint16_t CommandPort = PortFromText(CommandPortEdit->text());
    const std::uint16_t EventPort = PortFromText(EventPortEdit->text());
    const QString Host = HostEdit->text();
    FClient = std::make_unique<TBrenvoClient>(Host, CommandPort, EventPort);
    // The listener already runs: the handler goes in as one complete pair.
    FClient->SetOnEventReceived(TBrenvoEventProc::Bind<TForm1, &TForm1::EventReceived>(this));
    DisconnectButton->setVisible(true);
    ConnectButton->setVisible(false);
}

void TForm1::DisconnectButtonClick(QObject *)
{
    std::unique_ptr<TBrenvoClient> Closing = std::move(FClient);
    Closing.reset(); // waits for the listener while carrying out its hand-overs
    ConnectButton->setVisible(true);
    DisconnectButton->setVisible(false);
}

void TForm1::SendButtonClick(QObject *)
{
    // The parameter field goes as one text: its own semicolons separate
    // the parameters.
    const QString Request = RequestLine(CommandIDEdit->text(), {CommandParamEdit->text()});
    if (!FClient)
        throw EIdNotConnected();
    CommandResultLabel->SetCaption(FClient->SendCommand(Request));
}

void TForm1::EventReceived(TObject *, const QString &EventText)
{
    // Synchronize waits until the line is appended, so the caller's text
    // stays valid for the hand-over and needs no copy of its own.
    TThread::Synchronize(nullptr, [this, &EventText] { EventMemo->LinesAdd(EventText); });
}
