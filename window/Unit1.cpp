#include "Unit1.h"

#include "Dialogs.h"
#include "ui_Unit1.h"

#include <memory>
#include <vector>

TForm1 *Form1 = nullptr;

namespace {

// Client connections still open when their window went away. They stay open
// until the process ends, as closing the window frees nothing; the list keeps
// them reachable meanwhile.
std::vector<TBrenvoClient *> &LeftOpen()
{
    static auto *List = new std::vector<TBrenvoClient *>;
    return *List;
}

// One event line on its way to the main thread, with its own copy of the text.
struct THandOver {
    QString Text;
    TForm1 *Form;
};

} // namespace

std::uint16_t PortFromText(const QString &Text)
{
    const std::int32_t Value = StrToInt(Text);
    if (Value < 0 || Value > 65535)
        throw EConvertError(QStringLiteral("'%1' ist keine gültige Portnummer (0 bis 65535)").arg(Text));
    return std::uint16_t(Value);
}

TForm1::TForm1(QWidget *Parent) : TForm(Parent), FUi(std::make_unique<Ui::TForm1>())
{
    FUi->setupUi(this);
    ConnectButton = FUi->ConnectButton;
    HostEdit = FUi->HostEdit;
    CommandPortEdit = FUi->CommandPortEdit;
    Label1 = FUi->Label1;
    EventPortEdit = FUi->EventPortEdit;
    Label2 = FUi->Label2;
    CommandIDEdit = FUi->CommandIDEdit;
    CommandParamEdit = FUi->CommandParamEdit;
    SendButton = FUi->SendButton;
    CommandResultLabel = FUi->CommandResultLabel;
    Label3 = FUi->Label3;
    Label4 = FUi->Label4;
    Label5 = FUi->Label5;
    EventMemo = FUi->EventMemo;
    SearchButton = FUi->SearchButton;
    DisconnectButton = FUi->DisconnectButton;
    Loaded();

    OnClick(SearchButton, [this](QObject *Sender) { SearchButtonClick(Sender); });
    OnClick(ConnectButton, [this](QObject *Sender) { ConnectButtonClick(Sender); });
    OnClick(DisconnectButton, [this](QObject *Sender) { DisconnectButtonClick(Sender); });
    OnClick(SendButton, [this](QObject *Sender) { SendButtonClick(Sender); });
}

TForm1::~TForm1()
{
    if (FClient)
        LeftOpen().push_back(FClient);
}

void TForm1::SearchButtonClick(QObject *)
{
    const std::uint16_t Port = PortFromText(CommandPortEdit->text());
    const QString Host = TBrenvoClient::FindHost(Port);
    if (!Host.isEmpty())
        HostEdit->setText(Host);
    else
        ShowMessage(QStringLiteral("Kein aktives Brenvo gefunden."));
}

void TForm1::ConnectButtonClick(QObject *)
{
    const std::uint16_t CommandPort = PortFromText(CommandPortEdit->text());
    const std::uint16_t EventPort = PortFromText(EventPortEdit->text());
    const QString Host = HostEdit->text();
    FClient = new TBrenvoClient(Host, CommandPort, EventPort);
    // The listener already runs: the handler goes in as one complete pair.
    FClient->SetOnEventReceived(TBrenvoEventProc::Bind<TForm1, &TForm1::EventReceived>(this));
    DisconnectButton->setVisible(true);
    ConnectButton->setVisible(false);
}

void TForm1::DisconnectButtonClick(QObject *)
{
    std::unique_ptr<TBrenvoClient> Closing(FClient);
    FClient = nullptr;
    Closing.reset(); // waits for the listener while carrying out its hand-overs
    ConnectButton->setVisible(true);
    DisconnectButton->setVisible(false);
}

void TForm1::SendButtonClick(QObject *)
{
    const QString ID = CommandIDEdit->text();
    const QString Params = CommandParamEdit->text();
    const QString Request = ID + u';' + Params;
    if (!FClient)
        throw EIdNotConnected();
    CommandResultLabel->SetCaption(FClient->SendCommand(Request));
}

void TForm1::EventReceived(TObject *, const QString &EventText)
{
    auto Item = std::make_shared<THandOver>(THandOver{EventText, this});
    TThread::Synchronize(nullptr, [Item] { Item->Form->EventMemo->LinesAdd(Item->Text); });
}
