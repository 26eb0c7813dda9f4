#include "cli/Shell.h"

#include "cli/MainLoop.h"
#include "cli/Session.h"
#include "cli/SessionLog.h"
#include "cli/Terminal.h"
#include "cli/TerminalSession.h"
#include "net/IdExceptions.h"
#include "runtime/LineBuffer.h"
#include "runtime/WakePipe.h"

#include <QLocale>

#include <deque>
#include <mutex>

#include <cerrno>
#include <unistd.h>

QString ShellRequestLine(const QString &Typed, bool &Structured)
{
    Structured = !Typed.startsWith(u'!');
    if (!Structured)
        return Typed.mid(1);
    const qsizetype Semi = Typed.indexOf(u';');
    const std::int32_t ID = StrToInt(Semi < 0 ? Typed : Typed.left(Semi));
    return RequestLine(ID, Semi < 0 ? QStringList() : Typed.mid(Semi + 1).split(u';'));
}

namespace {

struct TShellOptions final : TOwnOptions {
    QString LogFile; // --log: none when empty
};

// The event lines since the shell's previous request, for its wait lines
// ("?RE"): a line that came before the wait line was read still counts. At
// most MostLines are kept, and at most MostBytes of text, the oldest dropped
// first; a wait after lines were dropped says so (Dropped), since one of
// them could have been its line.
class TEventWaits {
public:
    static constexpr std::size_t MostLines = BrenvoKeptEventLines;
    static constexpr std::size_t MostBytes = BrenvoKeptEventBytes;

    void Add(const QString &Text); // the listener's thread
    // A request goes out: the lines before it no longer count.
    void Mark();
    // Until a line kept, or one yet to come, matches; the lines up to it
    // are used up. Dropped learns how many lines were dropped unseen, each
    // time some were, before the wait goes on; TooCostly, the first line the
    // pattern gave up on (its index among every line added), which counts
    // as no match. False once a stop has come.
    bool WaitFor(const TPattern &Pattern, const TMainLoop &Loop,
                 const std::function<void(std::size_t Lines)> &Dropped = {},
                 const std::function<void(qsizetype Line)> &TooCostly = {});

private:
    static std::size_t Cost(const QString &Text) { return sizeof(QString) + std::size_t(Text.size()) * 2; }

    std::mutex FMutex;
    std::deque<QString> FLines;
    std::size_t FBytes = 0;   // what FLines holds, by Cost
    std::size_t FDropped = 0; // dropped since the last request, not yet said
    qsizetype FAdded = 0;     // every line so far: the front's index is FAdded - FLines.size()
    bool FWaiting = false;    // guarded by FMutex: a line wakes the waiter
    TWakePipe FArrived{"Ereignis"};
};

void TEventWaits::Add(const QString &Text)
{
    std::lock_guard Lock(FMutex);
    FLines.push_back(Text);
    ++FAdded;
    FBytes += Cost(Text);
    while (FLines.size() > MostLines || (FBytes > MostBytes && FLines.size() > 1)) {
        FBytes -= Cost(FLines.front());
        FLines.pop_front();
        ++FDropped;
    }
    if (FWaiting) {
        FWaiting = false;
        FArrived.Notify();
    }
}

void TEventWaits::Mark()
{
    std::lock_guard Lock(FMutex);
    FLines.clear();
    FBytes = 0;
    FDropped = 0;
}

bool TEventWaits::WaitFor(const TPattern &Pattern, const TMainLoop &Loop,
                          const std::function<void(std::size_t)> &Dropped,
                          const std::function<void(qsizetype Line)> &TooCostly)
{
    bool CostlyTold = false;
    for (;;) {
        FArrived.Take();
        std::size_t Unseen = 0;
        qsizetype Costly = -1;
        {
            std::lock_guard Lock(FMutex);
            // Lines dropped are said before the lines kept are looked at.
            Unseen = std::exchange(FDropped, 0);
            for (; Unseen == 0 && Costly < 0 && !FLines.empty(); FLines.pop_front()) {
                FBytes -= Cost(FLines.front());
                const TMatchOutcome Outcome = Pattern.Test(FLines.front());
                if (Outcome == TMatchOutcome::Match) {
                    FLines.pop_front();
                    return true;
                }
                // Said outside the lock, as the dropped lines are.
                if (Outcome == TMatchOutcome::TooCostly && !CostlyTold)
                    Costly = FAdded - qsizetype(FLines.size());
            }
            FWaiting = Unseen == 0 && Costly < 0;
        }
        if (Costly >= 0) {
            CostlyTold = true;
            if (TooCostly)
                TooCostly(Costly);
            continue;
        }
        if (Unseen != 0) {
            if (Dropped)
                Dropped(Unseen);
            continue;
        }
        if (!Loop.Wait(FArrived.Fd(), -1))
            return false;
    }
}

// Failures of one request that leave the connection usable: the shell
// reports them and goes on. Anything else ends it.
bool RequestOnlyFailure(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const EIdException &) {
        return false;
    } catch (const Exception &) {
        return true; // a conversion, or "Ungültige Antwort."
    } catch (...) {
        return false;
    }
}

// Bounds one step of the shell (a request, a wait) with --timeout: past it,
// the loop stops the shell with TimedOut.
class TStepBound {
public:
    TStepBound(TMainLoop &Loop, int Ms) : FLoop(Loop), FBounded(Ms > 0)
    {
        if (FBounded)
            FLoop.SetDeadline(Ms);
    }
    ~TStepBound()
    {
        if (FBounded)
            FLoop.SetDeadline(0);
    }
    TStepBound(const TStepBound &) = delete;
    TStepBound &operator=(const TStepBound &) = delete;

private:
    TMainLoop &FLoop;
    bool FBounded;
};

// One request typed or read: its reply printed, or the failure of this
// request alone reported (false). A failure that ends the session is raised.
bool ServeRequest(TBrenvoClient &Client, const QString &Typed, const TRecordWriter &Records, TMainLoop &Loop,
                  int TimeoutMs, TEventWaits &Waits)
{
    try {
        bool Structured = true;
        const QString Line = ShellRequestLine(Typed, Structured);
        Records.Request(Line);
        const TStepBound Bound(Loop, TimeoutMs);
        Waits.Mark(); // a wait after this request looks at what comes after it
        const QString Reply = Client.SendCommand(Line);
        const QStringList Fields = SplitReplyFields(Reply);
        if (Structured && Fields.isEmpty()) {
            Records.ReplyLogged(Reply, Fields); // logged as it came, then refused
            ReplyFieldsOf(Reply);
        }
        Records.Reply(Reply, Fields);
        return true;
    } catch (...) {
        if (Loop.Stopped() || !RequestOnlyFailure(std::current_exception()))
            throw;
        Records.Error(FailureTextWithWords(std::current_exception()));
        return false;
    }
}

// A wait line: "?" and a pattern. Waits until an event line since the
// previous request matches it (bounded by --timeout); false with the fault
// said when the pattern is invalid, or on a stop.
bool ServeWait(const QString &Typed, const TRecordWriter &Records, TMainLoop &Loop, int TimeoutMs, TEventWaits &Waits,
               bool Say)
{
    QString Fault;
    const TPatternPtr Pattern = TPattern::Compile(Typed.mid(1), Fault);
    if (!Pattern) {
        Records.Error(QStringLiteral("%1: %2.").arg(Typed, Fault));
        return false;
    }
    if (Say)
        Records.Note(QStringLiteral("Warte auf ein Ereignis, auf das „%1“ passt …").arg(Typed.mid(1)));
    const TStepBound Bound(Loop, TimeoutMs);
    return Waits.WaitFor(
        *Pattern, Loop,
        [&](std::size_t Lines) {
            Records.Note(
                QStringLiteral("%1 Zeilen verworfen, ohne dass „%2“ sie sehen konnte: seit der vorigen Anfrage "
                               "kamen mehr als %3 MiB oder %4 Zeilen.")
                    .arg(QLocale(QLocale::German).toString(qulonglong(Lines)), Typed.mid(1))
                    .arg(TEventWaits::MostBytes >> 20)
                    .arg(QLocale(QLocale::German).toString(qulonglong(TEventWaits::MostLines))));
        },
        [&](qsizetype Line) { Records.Note(TooCostlySaid(QStringLiteral("„%1“").arg(Typed.mid(1)), Line)); });
}

// What one line of the shell came to.
enum class TServed { Done, RequestFailed, WaitFailed };

// One line typed or read: a wait line ("?RE") or a request. Interactive:
// a wait says what it waits for.
TServed ServeLine(TBrenvoClient &Client, const QString &Typed, const TRecordWriter &Records, TMainLoop &Loop,
                  int TimeoutMs, TEventWaits &Waits, bool Interactive)
{
    if (Typed.startsWith(u'?'))
        return ServeWait(Typed, Records, Loop, TimeoutMs, Waits, Interactive) ? TServed::Done : TServed::WaitFailed;
    return ServeRequest(Client, Typed, Records, Loop, TimeoutMs, Waits) ? TServed::Done : TServed::RequestFailed;
}

// Script mode: the lines of standard input, each sent as it is read; a wait
// line holds the next one back until its event has come.
TOutcome RunScript(const TCtlOptions &Options, TContext &Context, const TRecordWriter &Records)
{
    TEventCount Unlimited(0);
    TEventPrinter Printer(Records, Unlimited);
    TEventWaits Waits;
    Printer.KeepFor([&Waits](const QString &Text) { Waits.Add(Text); });
    TOpenClient Client(Options, SingleHost(Options), Context.Loop, Printer.Proc());
    bool Failed = false;
    TLineBuffer Buffer;
    for (bool End = false; !End;) {
        if (!Context.Loop.Wait(STDIN_FILENO, -1))
            break;
        constexpr std::size_t Chunk = 4096;
        const ssize_t N = ::read(STDIN_FILENO, Buffer.Reserve(Chunk), Chunk);
        if (N < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (N <= 0) {
            End = true;
            if (Buffer.Empty())
                break;
            Buffer.Append("\n"); // a last line without its LF
        } else {
            Buffer.Commit(std::size_t(N));
        }
        for (std::string_view Line; Buffer.TakeLine(0, Line) == TLineBuffer::TResult::Line;) {
            const QString Typed = QString::fromUtf8(Line.data(), qsizetype(Line.size()));
            const TServed Served =
                Typed.isEmpty() ? TServed::Done
                                : ServeLine(*Client, Typed, Records, Context.Loop, Options.TimeoutMs, Waits, false);
            if (Served == TServed::WaitFailed)
                return Context.Loop.Stopped() ? TOutcome::Success : TOutcome::Usage; // a wait that cannot be
            Failed = Failed || Served == TServed::RequestFailed;
            if (Context.Loop.Stopped())
                return TOutcome::Success; // the loop knows the outcome
        }
    }
    return Failed ? TOutcome::Failure : TOutcome::Success;
}

// Interactive mode: the main loop edits and shows, this thread sends.
TOutcome RunInteractive(const TCtlOptions &Options, TContext &Context, TSessionLog *Log)
{
    TTerminalSink Sink;
    const TRecordWriter Records(Context.Format, Sink, Log);
    TEventCount Unlimited(0);
    TEventPrinter Printer(Records, Unlimited);
    TEventWaits Waits;
    Printer.KeepFor([&Waits](const QString &Text) { Waits.Add(Text); });
    TOpenClient Client(Options, SingleHost(Options), Context.Loop, Printer.Proc());
    // Connected: from here on the terminal is the editor's.
    TTypedLines *Lines = nullptr;
    TThread::Synchronize(nullptr, [&] {
        auto Session = std::make_unique<TTerminalSession>();
        Lines = &Session->Lines();
        Sink.SetSession(Session.get());
        Context.Loop.BeginTerminal(std::move(Session));
    });
    for (QString Typed; Lines->Next(Context.Loop, Typed);)
        ServeLine(*Client, Typed, Records, Context.Loop, Options.TimeoutMs, Waits, true);
    return TOutcome::Success;
}

TOutcome RunShell(const TCtlOptions &Options, TContext &Context)
{
    const QString &LogFile = OwnOptions<TShellOptions>(Options).LogFile;
    std::unique_ptr<TSessionLog> Log;
    if (!LogFile.isEmpty())
        Log = std::make_unique<TSessionLog>(LogFile, Options.Json);
    if (TerminalPolicy().Interactive)
        return RunInteractive(Options, Context, Log.get());
    return RunScript(Options, Context, TRecordWriter(Context.Format, Context.Sink, Log.get()));
}

} // namespace

const TSubcommand &ShellCommand()
{
    static const TOption Log{
        nullptr, "log", "DATEI",
        "Kommandos, Antworten und Ereignisse mit\n"
        "Zeitstempel an DATEI anhängen",
        [](TCtlOptions &Options, const QString &Value) { OwnOptions<TShellOptions>(Options).LogFile = Value; }};
    static const TSubcommand Command{
        "shell",
        {{"shell [--log DATEI]", "Interaktive Sitzung: jede Zeile ist ein Kommando\n"
                                 "\"ID;Parameter\" oder, mit \"!\" davor, eine Zeile zum\n"
                                 "unveränderten Senden. Ohne Terminal an der Eingabe\n"
                                 "werden die Zeilen der Eingabe gesendet (Skripte).\n"
                                 "Eine Zeile \"?RE\" wartet auf ein Ereignis, auf das RE\n"
                                 "passt, seit der vorigen Anfrage; sie wird nicht\n"
                                 "gesendet."}},
        {&Log, &WaitOption()},
        [] { return std::shared_ptr<TOwnOptions>(std::make_shared<TShellOptions>()); },
        NoArguments,
        [](const TCtlOptions &Options) {
            if (Options.Journal && TerminalPolicy().Interactive)
                Usage(QStringLiteral("Die interaktive „shell“ schreibt auf das Terminal; --journal gilt nur ohne "
                                     "Terminal an Ein- und Ausgabe."));
        },
        RunShell,
        true,
        true};
    return Command;
}
