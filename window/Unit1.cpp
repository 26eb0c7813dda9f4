#include "window/Unit1.h"

#include "ui/Dialogs.h"

#include <memory>
#include <unordered_set>
#include <vector>

TForm1 *Form1 = nullptr;

namespace {

// Client connections still open when their window went away. Closing the
// window frees nothing, so they stay open until the process ends; the list
// keeps them reachable meanwhile.
std::vector<std::unique_ptr<TBrenvoClient>> &LeftOpen()
{
    static auto *List = new std::vector<std::unique_ptr<TBrenvoClient>>;
    return *List;
}

// The windows that exist; main thread only. A hand-over that was already on
// its way when its window went is dropped instead of reaching it.
std::unordered_set<const TForm1 *> &LiveForms()
{
    static auto *Set = new std::unordered_set<const TForm1 *>;
    return *Set;
}

} // namespace

TForm1::TForm1(QWidget *Parent) : TForm(Parent)
{
    setupUi(this);
    Loaded();
    LiveForms().insert(this);

    OnClick(SearchButton, [this](QObject *Sender) { SearchButtonClick(Sender); });
    OnClick(ConnectButton, [this](QObject *Sender) { ConnectButtonClick(Sender); });
    OnClick(DisconnectButton, [this](QObject *Sender) { DisconnectButtonClick(Sender); });
    OnClick(SendButton, [this](QObject *Sender) { SendButtonClick(Sender); });
}

TForm1::~TForm1()
{
    LiveForms().erase(this);
    if (FClient) {
        // No line may reach this window once it is gone; the connection
        // itself stays open until the process ends.
        FClient->SetOnEventReceived({});
        LeftOpen().push_back(std::move(FClient));
    }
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
    const QString ID = CommandIDEdit->text();
    const QString Params = CommandParamEdit->text();
    const QString Request = ID + u';' + Params;
    if (!FClient)
        throw EIdNotConnected();
    CommandResultLabel->SetCaption(FClient->SendCommand(Request));
}

void TForm1::EventReceived(TObject *, const QString &EventText)
{
    // Synchronize waits until the line is appended, so the captured copy of
    // the text is the hand-over item.
    TThread::Synchronize(nullptr, [this, Text = EventText] {
        if (LiveForms().count(this))
            EventMemo->LinesAdd(Text);
    });
}
