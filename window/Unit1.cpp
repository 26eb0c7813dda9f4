#include "window/Unit1.h"

#include "ui/Forms.h"

#include <QDateTime>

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
    EventMemo->SetOnBrowse([this] { ShowEventViewer(); });
}

TEventViewer *TForm1::ShowEventViewer()
{
    if (!FViewer)
        FViewer = new TEventViewer(EventMemo->Store(), FMarks, this);
    FViewer->show();
    FViewer->raise();
    FViewer->activateWindow();
    return FViewer;
}

void TForm1::AddMark(std::int64_t At, const QString &Text)
{
    // One row: the system's words may end in a line break.
    FMarks.push_back({qsizetype(EventMemo->LinesCount()), At, Text.simplified()});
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
        FClient->SetOnListenerEnded({});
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
    FClient = std::make_unique<TBrenvoClient>(Host, CommandPort, EventPort, TBrenvoEventProc(), ChannelSettings);
    // The listener already runs: the handler goes in as one complete pair.
    FClient->SetOnEventReceived(TBrenvoEventProc::Bind<TForm1, &TForm1::EventReceived>(this));
    AddMark(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("Verbunden mit %1").arg(Host));
    // The channel's end, for the viewer: taken when it happened, handed
    // over like a line, so it sits after the last line that came.
    FClient->SetOnListenerEnded([this](TObject *, std::exception_ptr Failure) {
        if (!Failure)
            return; // asked to end: "Trennen" says so itself
        const std::int64_t At = QDateTime::currentMSecsSinceEpoch();
        const QString Text = QStringLiteral("Ereigniskanal beendet: ") + FailureText(Failure);
        TThread::Synchronize(nullptr, [this, At, &Text] { AddMark(At, Text); });
    });
    DisconnectButton->setVisible(true);
    ConnectButton->setVisible(false);
}

void TForm1::DisconnectButtonClick(QObject *)
{
    std::unique_ptr<TBrenvoClient> Closing = std::move(FClient);
    Closing->SetOnListenerEnded({});
    Closing.reset(); // waits for the listener while carrying out its hand-overs
    AddMark(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("Ereigniskanal beendet: Verbindung getrennt."));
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
    // stays valid for the hand-over and needs no copy of its own. The line's
    // time is taken here, as it was read, not when the main thread gets to
    // it. The call holds one reference to both: two words, which the call's
    // own storage takes without an allocation.
    const struct {
        const QString &Text;
        std::int64_t At;
    } Line{EventText, QDateTime::currentMSecsSinceEpoch()};
    TThread::Synchronize(nullptr, [this, &Line] { EventMemo->LinesAdd(Line.Text, Line.At); });
}

#include "moc_Unit1.cpp"
