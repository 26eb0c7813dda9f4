/*
 * Turns the command line into a TPeerOptions by way of one table, Options, which serves both the
 * parser and the help text. ParsePeerOptions looks up each argument, fetches its value if it takes
 * one, and lets the entry's Apply write into the result; settings that depend on several options
 * are settled after the last argument. A bad command line ends the process with 2 through Refuse,
 * a system failure with 1 through FailWithSystemError. Defaults must stay defined above Options,
 * because the help strings are built from it during static initialization.
 */
#include "peer/PeerOptions.h"

#include "peer/Discovery.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Exit status 2 means the command line or a replay file's content was refused, apart from the 1 of
// a system failure.
[[noreturn]] void Refuse(const std::string &Message)
{
    std::fprintf(stderr, "brenvo-peer: %s\n", Message.c_str());
    std::exit(2);
}

// Takes a whole decimal number from 0 to 2147483647, so the cast to int loses nothing. "12x"
// leaves End at the x and is refused, as are the empty text and "-1".
int Number(const char *Text, const char *Option)
{
    char *End = nullptr;
    const long V = std::strtol(Text, &End, 10);
    if (!*Text || *End || V < 0 || V > 0x7FFFFFFF)
        Refuse(std::string(Option) + " braucht eine Zahl");
    return int(V);
}

// Ends the process with the option and the path when the file cannot be opened. An empty file
// gives an empty string.
std::string ReadFile(const char *Path, const char *Option)
{
    std::ifstream F(Path, std::ios::binary);
    if (!F)
        FailWithSystemError(std::string(Option) + " " + Path);
    std::stringstream Content;
    Content << F.rdbuf();
    return Content.str();
}

struct TModeName {
    const char *Name;
    TDiscoveryMode Mode;
};
// Adding a mode takes an entry here, its name in the --discovery help and its case in
// TDiscovery::Answer.
constexpr TModeName DiscoveryModes[] = {
    {"normal", TDiscoveryMode::Normal},     {"lower", TDiscoveryMode::Lower},
    {"silent", TDiscoveryMode::Silent},     {"foreign-first", TDiscoveryMode::ForeignFirst},
    {"oversize", TDiscoveryMode::Oversize}, {"off", TDiscoveryMode::Off},
};

// What an option that is left out stays at, for the help to name.
const TPeerOptions Defaults;

std::string Text(long Value)
{
    return std::to_string(Value);
}

// Each option once: its name, its value's name, its help and what it does.
struct TOption {
    // The full name with its dashes, as the user types it.
    const char *Name;
    const char *Value; // null for a switch
    // A line break in it continues on the next row; PrintUsage adds the indent.
    std::string Help;
    // A plain function pointer, so the lambdas in the table can capture nothing; each names its
    // own option again for its messages. Value is null for a switch.
    void (*Apply)(TPeerOptions &O, const char *Value);
};

// The help lists the options in this order. Apply runs once for each time an option is given:
// --bind and --reply-file add to their lists, the others overwrite, so the last one counts.
const TOption Options[] = {
    {"--bind", "ADRESSE",
     std::string("TCP-Adresse, auf der gelauscht wird (Vorgabe ") + BrenvoDefaultHost +
         "); mehrmals\n"
         "angegeben, steht je Adresse eine Instanz mit eigenen Verbindungen",
     [](TPeerOptions &O, const char *V) { O.Binds.emplace_back(V); }},
    {"--command-port", "N", "Kommando-Port (Vorgabe " + Text(Defaults.CommandPort) + "; 0 wählt einen freien)",
     [](TPeerOptions &O, const char *V) { O.CommandPort = Number(V, "--command-port"); }},
    {"--event-port", "N", "Ereignis-Port (Vorgabe " + Text(Defaults.EventPort) + "; 0 wählt einen freien)",
     [](TPeerOptions &O, const char *V) { O.EventPort = Number(V, "--event-port"); }},
    {"--reply-file", "DATEI",
     "Antwortzeilen, der Reihe nach für die Anfragen; nach der letzten\n"
     "wieder die übliche Antwort",
     [](TPeerOptions &O, const char *V) {
         std::istringstream Lines(ReadFile(V, "--reply-file"));
         // A line end at the end of the file adds no further reply, but an empty line between
         // others counts as an empty reply.
         for (std::string L; std::getline(Lines, L);)
             O.Replies.push_back(L);
     }},
    {"--event-interval", "MS",
     "alle MS Millisekunden eine Ereigniszeile auf jeder Ereignis-\n"
     "Verbindung (Vorgabe " +
         Text(Defaults.EventIntervalUs / 1000) + "; 0 = so schnell der Client liest)",
     [](TPeerOptions &O, const char *V) { O.EventIntervalUs = 1000L * Number(V, "--event-interval"); }},
    {"--event-rate", "N", "statt dessen N Ereigniszeilen je Sekunde (0 = so schnell der Client liest)",
     [](TPeerOptions &O, const char *V) {
         const int Rate = Number(V, "--event-rate");
         // Writes the same field as --event-interval, so the later of the two wins. 3 a second
         // gives 333333 µs; 2000000 a second would divide to 0, which means no limit, so at least
         // 1 µs is kept.
         O.EventIntervalUs = Rate > 0 ? std::max(1L, 1000000L / Rate) : 0;
     }},
    {"--event-count", "N",
     "nach N Ereignissen je Verbindung keine mehr (Vorgabe " + Text(Defaults.EventCount) + " = ohne Ende)",
     [](TPeerOptions &O, const char *V) { O.EventCount = Number(V, "--event-count"); }},
    {"--event-text", "TEXT", "Text eines Ereignisses, %n ist seine Nummer (Vorgabe \"" + Defaults.EventText + "\")",
     [](TPeerOptions &O, const char *V) { O.EventText = V; }},
    {"--no-command-events", nullptr, "zu einer Anfrage keine Ereigniszeile senden",
     [](TPeerOptions &O, const char *) { O.CommandEvents = false; }},
    {"--discovery-bind", "ADRESSE",
     "UDP-Adresse für die Suche (Vorgabe: die der Instanz; 0.0.0.0 hört\n"
     "Broadcasts, nur in einem eigenen Netz-Namensraum)",
     [](TPeerOptions &O, const char *V) { O.DiscoveryBind = V; }},
    {"--discovery", "ART",
     "die Suche beantworten: normal, lower (GUID klein geschrieben),\n"
     "silent, foreign-first (erst ein fremdes Datagramm, dann die GUID),\n"
     "oversize (" +
         Text(long(TDiscovery::OversizeReply)) + " Bytes), off",
     [](TPeerOptions &O, const char *V) {
         for (const TModeName &M : DiscoveryModes)
             if (std::strcmp(V, M.Name) == 0) {
                 O.Discovery = M.Mode;
                 return;
             }
         // Reached only when no name matched, since a match returns from the loop.
         Refuse(std::string("unbekannte --discovery-Art: ") + V);
     }},
    {"--discovery-reply-from", "ADRESSE",
     "die Suche von dieser zweiten Adresse des Rechners aus beantworten\n"
     "(und einem freien Port) statt von der der Instanz",
     [](TPeerOptions &O, const char *V) { O.DiscoveryReplyFrom = V; }},
    {"--discovery-delay", "MS",
     "MS Millisekunden warten, bevor die Suche beantwortet wird (Vorgabe " + Text(Defaults.DiscoveryDelayMs) + ")",
     [](TPeerOptions &O, const char *V) { O.DiscoveryDelayMs = Number(V, "--discovery-delay"); }},
    {"--replay", "DATEI",
     "eine aufgezeichnete Sitzung abspielen (JSON Lines, wie brenvoctl\n"
     "--json sie schreibt): ihre Ereignisse mit ihren Abständen auf jeder\n"
     "Ereignis-Verbindung, und zu jeder Anfrage die für denselben Text\n"
     "aufgezeichnete Antwort (der Reihe nach; sonst die übliche). Zeit-\n"
     "und Kommando-Ereignisse entfallen. Am Ende der Datei bleiben die\n"
     "Verbindungen offen.",
     [](TPeerOptions &O, const char *V) {
         // A malformed recording is reported with its path and exits with 2; a file that cannot be
         // opened has already ended the process in ReadFile with 1.
         try {
             O.Replay = ParseReplay(ReadFile(V, "--replay"));
         } catch (const EReplayFormat &E) {
             Refuse(std::string(V) + ": " + E.what());
         }
         // Set apart from Replay, since a recording may hold no events at all and must still
         // replace the timed lines.
         O.Replaying = true;
     }},
    {"--replay-speed", "X", "die Abstände teilen: 2 ist doppelt so schnell, 0 so schnell der Client liest",
     [](TPeerOptions &O, const char *V) {
         char *End = nullptr;
         O.ReplaySpeed = std::strtod(V, &End);
         // Written as !(x >= 0) to refuse "nan" as well, for which each comparison is false; the
         // upper bound also refuses "inf". 0.5 is allowed and doubles the gaps.
         if (!*V || *End || !(O.ReplaySpeed >= 0) || O.ReplaySpeed > 1e6)
             Refuse("--replay-speed braucht eine Zahl ab 0");
     }},
    {"--replay-loop", nullptr, "nach dem letzten Ereignis wieder mit dem ersten beginnen",
     [](TPeerOptions &O, const char *) { O.ReplayLoop = true; }},
    {"--quiet", nullptr, "nicht ausgeben, was ankommt", [](TPeerOptions &O, const char *) { O.Quiet = true; }},
};

void PrintUsage()
{
    std::string Text = "brenvo-peer: eine simulierte Brenvo-Instanz\n\nAufruf: brenvo-peer [Optionen]\n\n";
    // The column where the help texts start, counted from 0.
    constexpr std::size_t Column = 27;
    auto Row = [&](std::string Left, const std::string &Help) {
        Left = "  " + Left;
        // "  --bind ADRESSE" has 16 characters and gets 11 spaces. A left side of 27 or more, such
        // as that of --discovery-reply-from, puts its help on the next row, so at least one space
        // separates the two.
        Left += Left.size() + 1 > Column ? "\n" + std::string(Column, ' ') : std::string(Column - Left.size(), ' ');
        std::string Indented;
        for (const char C : Help)
            Indented += C == '\n' ? "\n" + std::string(Column, ' ') : std::string(1, C);
        Text += Left + Indented + "\n";
    };
    for (const TOption &Option : Options)
        Row(std::string(Option.Name) + (Option.Value ? std::string(" ") + Option.Value : ""), Option.Help);
    // Written by hand, as ParsePeerOptions handles help before it looks into the table.
    Row("-h, --help", "diese Hilfe");
    Text += "\nDie übliche Antwort auf eine Anfragezeile R ist \"OK;R\". Zu jeder Anfrage kommt\n"
            "auch die Ereigniszeile \"Kommando: R\" (außer mit --no-command-events). Beim Start\n"
            "nennt brenvo-peer je Instanz Adresse, Kommando-Port und Ereignis-Port. SIGINT und\n"
            "SIGTERM beenden brenvo-peer geordnet.\n";
    std::fputs(Text.c_str(), stdout);
}

} // namespace

TPeerOptions ParsePeerOptions(int Argc, char **Argv)
{
    TPeerOptions O;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        // Arguments are handled from left to right, so a bad option before --help is refused
        // before any help is printed.
        if (Arg == "--help" || Arg == "-h") {
            PrintUsage();
            std::exit(0);
        }
        const TOption *Found = nullptr;
        // Only the exact name matches: "--bind=X" is an unknown option.
        for (const TOption &Option : Options)
            if (Arg == Option.Name)
                Found = &Option;
        if (!Found)
            Refuse("unbekannte Option " + Arg + " (siehe --help)");
        const char *Value = nullptr;
        if (Found->Value) {
            if (I + 1 >= Argc)
                Refuse(Arg + " braucht einen Wert");
            // The next argument is the value whatever it looks like, and the loop then goes on
            // after it: "--bind --help" takes "--help" as the address.
            Value = Argv[++I];
        }
        Found->Apply(O, Value);
    }
    // Filled in only now, so that a given --bind replaces the default instead of adding an
    // instance. It also keeps Binds from being empty, which main relies on when it runs
    // Instances[0].
    if (O.Binds.empty())
        O.Binds.emplace_back(BrenvoDefaultHost);
    // After the loop, so it holds wherever --replay stood on the line.
    if (O.Replaying)
        O.CommandEvents = false; // the recording has the events
    return O;
}

// Format is a printf format, so text from a client must be passed as an argument and never as
// Format itself.
void Say(const TPeerOptions &O, const char *Format, ...)
{
    if (O.Quiet)
        return;
    va_list Args;
    va_start(Args, Format);
    std::vprintf(Format, Args);
    va_end(Args);
}

void FailWithSystemError(const std::string &What)
{
    // Kept before anything else is called, as printing may change errno.
    const int Err = errno;
    std::fprintf(stderr, "brenvo-peer: %s: %s\n", What.c_str(), std::strerror(Err));
    std::exit(1);
}
