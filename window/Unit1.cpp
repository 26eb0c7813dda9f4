#include "window/Unit1.h"

#include "ui/Forms.h"
#include "window/EventsFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLocale>
#include <QMenu>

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
    // The log's readers, in this order: the list, then the rules; the
    // viewer and the continuous log subscribe while they are open.
    EventMemo->SetStore(&FLog);
    FLog.Subscribe(&Rules);
    FLog.SetOnSpillDone([this] {
        QMetaObject::invokeMethod(
            this, [this] { FLog.Poll(); }, Qt::QueuedConnection);
    });
    FLog.SetOnSpillChange([this](const QString &Words) {
        // Said from inside a read too (a block that cannot be read back):
        // the mark goes in once that is over.
        const std::int64_t At = QDateTime::currentMSecsSinceEpoch();
        const QString Text = Words.isEmpty() ? QStringLiteral("Die Ereignisse werden wieder ausgelagert.") : Words;
        QMetaObject::invokeMethod(
            this, [this, At, Text] { AddMark(At, Text); }, Qt::QueuedConnection);
    });
    EventMemo->AddAction({QStringLiteral("Ereignisse speichern …"), QKeySequence::Save, [this] { SaveEventsAs(); }});
    // The viewer can be opened without the menu, as a screen reader's user
    // or a test on a desktop without our key presses would.
    EventMemo->AddAction(
        {QStringLiteral("Ereignisse durchsuchen …"), QKeySequence::Find, [this] { ShowEventViewer(); }, true});
    EventMemo->SetOnContextMenu([this](QMenu &Menu) { AddLogFileEntry(Menu); });

    Rules.Reporter = &FNotifications;
    // Reports are for an operator who looks away from both windows.
    Rules.AnyWindowActive = [] { return QApplication::activeWindow() != nullptr; };
    Rules.AskForAttention = [this] { QApplication::alert(this); };
    Rules.RingBell = [] { QApplication::beep(); };
    Rules.ShowLine = [this](qsizetype Line) { ShowEventViewer()->ShowLine(Line); };
}

bool TForm1::SaveEvents(const QString &Path, const std::function<bool()> &AfterPiece)
{
    return SaveLogLines(this, FLog, Path, nullptr, false, AfterPiece);
}

void TForm1::SaveEventsAs(QString Path)
{
    ::SaveEventsAs(this, Path, [this](const QString &Chosen) { SaveEvents(Chosen); });
}

TEventViewer *TForm1::ShowEventViewer()
{
    if (!FViewer) {
        FViewer = new TEventViewer(FLog, this);
        FViewer->SetOnContextMenu([this](QMenu &Menu) { AddLogFileEntry(Menu); });
        FViewer->SetRules(&Rules);
    }
    FViewer->show();
    FViewer->raise();
    FViewer->activateWindow();
    return FViewer;
}

void TForm1::AddMark(std::int64_t At, const QString &Text, TEventMark::TKind Kind, const QString &Detail)
{
    // One row: the system's words may end in a line break.
    FLog.AddMark({0, At, Text.simplified(), Kind, Detail.simplified()});
}

void TForm1::StartLogFile(const QString &Path, bool WithPast)
{
    // The past comes from the log's blocks on the writer's thread, the
    // marks in their places.
    FLogFile = std::make_unique<TLogFile>(Path, FLog, WithPast, [this](const QString &Words) { LogFileFailed(Words); });
    if (const std::int64_t Cut = FLogFile->CutTornLine())
        AddMark(QDateTime::currentMSecsSinceEpoch(),
                QStringLiteral("Die letzte Zeile in „%1“ war unvollständig (%2 Bytes); sie wurde entfernt.")
                    .arg(QDir::toNativeSeparators(Path), QLocale(QLocale::German).toString(qlonglong(Cut))),
                TEventMark::TKind::Note);
}

void TForm1::StopLogFile()
{
    if (!FLogFile)
        return;
    const qsizetype Behind = FLogFile->Behind();
    const QString Path = FLogFile->Path();
    FLogFile.reset(); // writes out and syncs what it was handed
    // Stopped while it was catching up: what it did not get to is said.
    if (Behind > 0)
        AddMark(
            QDateTime::currentMSecsSinceEpoch(),
            QStringLiteral("Das fortlaufende Speichern in „%1“ endete vor %2 Zeilen, die noch nicht geschrieben waren.")
                .arg(QDir::toNativeSeparators(Path), QLocale(QLocale::German).toString(qlonglong(Behind))),
            TEventMark::TKind::Note);
}

void TForm1::LogFileFailed(const QString &Words)
{
    if (!FLogFile)
        return; // stopped meanwhile
    FLogFile.reset();
    AddMark(QDateTime::currentMSecsSinceEpoch(), Words);
    Application.HandleException(std::make_exception_ptr(Exception(Words)));
}

void TForm1::ChooseLogFile()
{
    // The standard dialog with one choice of its own below it.
    QFileDialog Dialog(this, QStringLiteral("Ereignisse fortlaufend speichern"),
                       QDir::home().filePath(QStringLiteral("ereignisse.txt")),
                       QStringLiteral("Textdateien (*.txt);;JSON Lines (*.jsonl);;Alle Dateien (*)"));
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setOption(QFileDialog::DontConfirmOverwrite); // the file is appended to
    auto *WithPast = new QCheckBox(QStringLiteral("Mit den &bisherigen Zeilen"), &Dialog);
    WithPast->setAccessibleName(QStringLiteral("Mit den bisherigen Zeilen"));
    WithPast->setChecked(true);
    if (auto *Grid = qobject_cast<QGridLayout *>(Dialog.layout()))
        Grid->addWidget(WithPast, Grid->rowCount(), 0, 1, Grid->columnCount());
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    StartLogFile(Dialog.selectedFiles().first(), WithPast->isChecked());
}

void TForm1::AddLogFileEntry(QMenu &Menu)
{
    QAction *Entry = Menu.addAction(QStringLiteral("Ereignisse fortlaufend speichern …"), this, [this] {
        Application.Guarded([this] {
            if (FLogFile)
                StopLogFile();
            else
                ChooseLogFile();
        });
    });
    Entry->setCheckable(true);
    Entry->setChecked(bool(FLogFile));
}

void TForm1::closeEvent(QCloseEvent *E)
{
    StopLogFile();
    TForm::closeEvent(E);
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
    // The viewer and the list read the log, which goes before the
    // window's children do.
    delete FViewer;
    FLogFile.reset();
    FLog.Unsubscribe(&Rules);
    EventMemo->SetStore(nullptr);
    FLog.SetOnSpillDone({});
    FLog.SetOnSpillChange({});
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
    AddMark(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("Verbunden mit %1").arg(Host),
            TEventMark::TKind::Connected, Host);
    // The channel's end, for the viewer: taken when it happened, handed
    // over like a line, so it sits after the last line that came.
    FClient->SetOnListenerEnded([this](TObject *, std::exception_ptr Failure) {
        if (!Failure)
            return; // asked to end: "Trennen" says so itself
        const std::int64_t At = QDateTime::currentMSecsSinceEpoch();
        const QString Why = FailureText(Failure);
        const QString Text = QStringLiteral("Ereigniskanal beendet: ") + Why;
        TThread::Synchronize(nullptr, [this, At, &Text, &Why] { AddMark(At, Text, TEventMark::TKind::Ended, Why); });
    });
    DisconnectButton->setVisible(true);
    ConnectButton->setVisible(false);
}

void TForm1::DisconnectButtonClick(QObject *)
{
    std::unique_ptr<TBrenvoClient> Closing = std::move(FClient);
    Closing->SetOnListenerEnded({});
    Closing.reset(); // waits for the listener while carrying out its hand-overs
    AddMark(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("Ereigniskanal beendet: Verbindung getrennt."),
            TEventMark::TKind::Ended, QStringLiteral("Verbindung getrennt."));
    if (FLogFile)
        FLogFile->Flush();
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
    // The log tells its readers: the list, the rules, the viewer and the
    // continuous log.
    TThread::Synchronize(nullptr, [this, &Line] { FLog.Add(Line.Text, Line.At); });
}

#include "moc_Unit1.cpp"
