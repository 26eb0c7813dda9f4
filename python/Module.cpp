// brenvo._core: the rig's instances, waits, patterns and discovery for
// Python, over the same client and patterns as the window and brenvoctl.
// Every call that waits lets go of the interpreter's lock, and looks up for
// Ctrl+C between the slices of its wait.
#include "python/RigInstance.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <vector>

namespace py = pybind11;

namespace {

QString ToQString(const py::handle &Object)
{
    // surrogatepass: a lone surrogate half reaches the wire as U+FFFD, as
    // the encoder writes it, instead of failing here.
    py::object Bytes = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(py::str(Object).ptr(), "utf-16-le", "surrogatepass"));
    if (!Bytes)
        throw py::error_already_set();
    char *Data = nullptr;
    Py_ssize_t Size = 0;
    PyBytes_AsStringAndSize(Bytes.ptr(), &Data, &Size);
    return QString(reinterpret_cast<const QChar *>(Data), qsizetype(Size / 2));
}

py::str ToPython(const QString &Text)
{
    int Order = -1; // little-endian, as QString holds it
    PyObject *Object =
        PyUnicode_DecodeUTF16(reinterpret_cast<const char *>(Text.utf16()), Text.size() * 2, "surrogatepass", &Order);
    if (!Object)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(Object);
}

// Ctrl+C: looked for with the interpreter's lock; the error it sets stays
// set for the call to raise.
bool PollSignals()
{
    py::gil_scoped_acquire Gil;
    return PyErr_CheckSignals() != 0;
}

// The Python classes of the failures (brenvo._errors), by kind.
py::object ErrorClass(TRigFailureKind Kind)
{
    static const char *const Names[] = {"Refused",        "Unreachable", "NotFound", "Timeout",
                                        "ConnectionLost", "BadReply",    "Error"};
    return py::module_::import("brenvo._errors").attr(Names[int(Kind)]);
}

int TimeoutMs(const std::optional<double> &Seconds)
{
    if (!Seconds)
        return 0;
    if (!(*Seconds > 0))
        throw py::value_error("timeout muss größer als 0 sein");
    return int(std::min(*Seconds * 1000.0, 2147483647.0));
}

RigWait::TClock::time_point Deadline(const std::optional<double> &Seconds)
{
    const int Ms = TimeoutMs(Seconds);
    return Ms > 0 ? RigWait::TClock::now() + std::chrono::milliseconds(Ms) : RigWait::Never;
}

py::tuple LineTuple(const TRigLine &Line)
{
    return py::make_tuple(ToPython(Line.Text), Line.TimeNs, Line.Member, Line.Seq);
}

py::list LineList(const std::vector<TRigLine> &Lines)
{
    py::list List(Lines.size());
    for (std::size_t I = 0; I < Lines.size(); ++I)
        List[I] = LineTuple(Lines[I]);
    return List;
}

std::vector<TRigInstance *> MembersOf(const std::vector<std::shared_ptr<TRigInstance>> &Members)
{
    std::vector<TRigInstance *> Raw;
    for (const auto &M : Members) {
        if (!M)
            throw py::value_error("keine Instanz");
        if (M->Hub() != Members.front()->Hub())
            throw py::value_error("die Instanzen gehören nicht zu einer Gruppe");
        Raw.push_back(M.get());
    }
    return Raw;
}

// A compiled pattern, usable from any thread.
struct TPyPattern {
    TPatternPtr Pattern;
    QString Text;
};

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "Der Kern von brenvo: Instanzen, Wartezeiten, Muster und die Suche.";

    py::register_exception_translator([](std::exception_ptr Failure) {
        try {
            std::rethrow_exception(Failure);
        } catch (const ERigInterrupted &) {
            // Poll found Ctrl+C: its KeyboardInterrupt is set already.
            if (!PyErr_Occurred())
                PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const ERigFailure &E) {
            PyErr_SetObject(ErrorClass(E.Kind()).ptr(), ToPython(E.Message()).ptr());
        } catch (const Exception &E) {
            PyErr_SetObject(ErrorClass(TRigFailureKind::Error).ptr(), ToPython(RigFailureText(Failure)).ptr());
        }
    });

    py::class_<TRigHub, std::shared_ptr<TRigHub>>(m, "Hub").def(py::init<>());

    py::class_<TPyPattern, std::shared_ptr<TPyPattern>>(m, "Pattern")
        .def(py::init([](const py::object &Text) {
                 auto P = std::make_shared<TPyPattern>();
                 P->Text = ToQString(Text);
                 QString Fault;
                 P->Pattern = TPattern::Compile(P->Text, Fault);
                 if (!P->Pattern)
                     throw py::value_error(
                         QStringLiteral("Ungültiger Ausdruck „%1“: %2").arg(P->Text, Fault).toStdString());
                 return P;
             }),
             py::arg("pattern"))
        .def_property_readonly("pattern", [](const TPyPattern &P) { return ToPython(P.Text); })
        .def_property_readonly("group_names",
                               [](const TPyPattern &P) {
                                   py::dict Names;
                                   for (const auto &[Name, Number] : P.Pattern->GroupNames())
                                       Names[ToPython(Name)] = Number;
                                   return Names;
                               })
        // (start, end) of the first match, or None.
        .def("search", [](const TPyPattern &P, const py::object &Text) -> py::object {
            const QString Subject = ToQString(Text);
            qsizetype Length = 0;
            const qsizetype Start = P.Pattern->Find(Subject, 0, Length);
            if (Start < 0)
                return py::none();
            return py::make_tuple(Start, Start + Length);
        });

    py::class_<TRigInstance, std::shared_ptr<TRigInstance>>(m, "Instance")
        .def(py::init([](std::shared_ptr<TRigHub> Hub, const py::object &Host, std::uint16_t CommandPort,
                         std::uint16_t EventPort, double Wait, double ConnectTimeout, int KeepAlive) {
                 TRigSettings Settings;
                 Settings.WaitMs = Wait > 0 ? int(std::min(Wait * 1000.0, 2147483647.0)) : 0;
                 Settings.ConnectTimeoutMs =
                     ConnectTimeout > 0 ? int(std::min(ConnectTimeout * 1000.0, 2147483647.0)) : 0;
                 Settings.KeepAliveSeconds = KeepAlive;
                 const QString HostText = ToQString(Host);
                 py::gil_scoped_release Free;
                 return std::make_shared<TRigInstance>(std::move(Hub), HostText, CommandPort, EventPort, Settings,
                                                       PollSignals);
             }),
             py::arg("hub"), py::arg("host"), py::arg("command_port"), py::arg("event_port"), py::arg("wait"),
             py::arg("connect_timeout"), py::arg("keepalive"))
        .def_property_readonly("name", [](const TRigInstance &I) { return ToPython(I.Name()); })
        .def("send",
             [](TRigInstance &I, const py::object &Line, std::optional<double> Timeout) {
                 const QString Text = ToQString(Line);
                 const int Ms = TimeoutMs(Timeout);
                 QString Reply;
                 {
                     py::gil_scoped_release Free;
                     Reply = I.Send(Text, Ms, PollSignals);
                 }
                 return ToPython(Reply);
             })
        .def("close",
             [](TRigInstance &I) {
                 py::gil_scoped_release Free;
                 I.Close();
             })
        .def_property_readonly("ended", &TRigInstance::Closed)
        .def_property_readonly("sequence", &TRigInstance::Sequence)
        .def_property_readonly("kept", &TRigInstance::Kept)
        .def("clear", &TRigInstance::Clear)
        .def("take_up_to", &TRigInstance::TakeUpTo)
        .def("give_back", &TRigInstance::GiveBack)
        // The lines still held from Seq on, and how many of those are gone.
        .def("lines_since", [](const TRigInstance &I, std::uint64_t Seq) {
            std::uint64_t Gone = 0;
            const std::vector<TRigLine> Lines = I.LinesSince(Seq, Gone);
            py::list List(Lines.size());
            for (std::size_t K = 0; K < Lines.size(); ++K)
                List[K] = py::make_tuple(ToPython(Lines[K].Text), Lines[K].TimeNs, Lines[K].Seq);
            return py::make_tuple(List, Gone);
        });

    // The kept lines of every member, oldest first, at most `most`: a list
    // of (text, time_ns, member, seq); empty after the timeout. Used up when
    // take, else by take_up_to. Lines dropped
    // unseen are told to on_dropped(member, count) first.
    m.def("next_lines", [](const std::vector<std::shared_ptr<TRigInstance>> &Members, std::size_t Most,
                           std::optional<double> Timeout, const py::function &OnDropped, bool Take) {
        const std::vector<TRigInstance *> Raw = MembersOf(Members);
        const auto Until = Deadline(Timeout);
        for (;;) {
            std::optional<RigWait::TDropped> Dropped;
            // Lines kept already are taken with the interpreter's lock held:
            // letting go of it costs more than a batch of a flood.
            std::vector<TRigLine> Lines = RigWait::Next(Raw, Most, RigWait::TClock::now(), {}, Dropped, Take);
            if (Lines.empty() && !Dropped) {
                py::gil_scoped_release Free;
                Lines = RigWait::Next(Raw, Most, Until, PollSignals, Dropped, Take);
            }
            if (Dropped) {
                OnDropped(Dropped->Member, Dropped->Lines);
                continue;
            }
            return LineList(Lines);
        }
    });

    // The first line one of the patterns matches: (member, text, time_ns,
    // pattern index, the spans of the match and its groups, the lines
    // before it).
    m.def("expect", [](const std::vector<std::shared_ptr<TRigInstance>> &Members,
                       const std::vector<std::shared_ptr<TPyPattern>> &Patterns, std::optional<double> Timeout,
                       const py::object &What, const py::function &OnDropped) {
        const std::vector<TRigInstance *> Raw = MembersOf(Members);
        std::vector<const TPattern *> Compiled;
        for (const auto &P : Patterns)
            Compiled.push_back(P->Pattern.get());
        const auto Until = Deadline(Timeout);
        // The time asked for, not the time the wait took, which runs a little over.
        const QString TimedOutText = QStringLiteral("Binnen %1 s kam keine Zeile, auf die %2 passt.")
                                         .arg(SecondsText(TimeoutMs(Timeout)), ToQString(What));
        RigWait::TExpectState State;
        for (;;) {
            std::optional<RigWait::TDropped> Dropped;
            std::optional<RigWait::TFound> Found;
            {
                py::gil_scoped_release Free;
                Found = RigWait::Expect(Raw, Compiled, Until, TimedOutText, PollSignals, Dropped, State);
            }
            if (Dropped) {
                OnDropped(Dropped->Member, Dropped->Lines);
                continue;
            }
            std::vector<qsizetype> Groups = Compiled[Found->Pattern]->FindGroups(Found->Line.Text, 0);
            if (Groups.empty()) // found, so at least the whole match
                Groups = {Found->Start, Found->Start + Found->Length};
            return py::make_tuple(Found->Line.Member, ToPython(Found->Line.Text), Found->Line.TimeNs, Found->Pattern,
                                  Groups, LineList(Found->Before));
        }
    });

    m.def("find_host", [](std::uint16_t Port) {
        QString Host;
        {
            py::gil_scoped_release Free;
            Host = TBrenvoClient::FindHost(Port);
        }
        return ToPython(Host);
    });
    m.def("find_every_host", [](std::uint16_t Port) {
        std::vector<QString> Hosts;
        {
            py::gil_scoped_release Free;
            TBrenvoClient::FindEveryAnsweringHost(Port, [&](const QString &Host) { Hosts.push_back(Host); });
        }
        py::list List;
        for (const QString &H : Hosts)
            List.append(ToPython(H));
        return List;
    });

    m.def("request_line", [](std::int32_t ID, const std::vector<py::object> &Params) {
        QStringList Texts;
        for (const py::object &P : Params)
            Texts.push_back(ToQString(P));
        return ToPython(RequestLine(ID, Texts));
    });
    m.def("reply_fields", [](const py::object &Reply) {
        py::list List;
        for (const QString &F : SplitReplyFields(ToQString(Reply)))
            List.append(ToPython(F));
        return List;
    });
    m.def("instance_name", [](const py::object &Host, std::uint16_t CommandPort, std::uint16_t EventPort) {
        return ToPython(TRigInstance::NameOf(ToQString(Host), CommandPort, EventPort));
    });
    m.def("no_instance_found_text", [] { return ToPython(NoInstanceFoundText()); });
    m.attr("DEFAULT_HOST") = BrenvoDefaultHost;
    m.attr("DEFAULT_COMMAND_PORT") = BrenvoDefaultCommandPort;
    m.attr("DEFAULT_EVENT_PORT") = BrenvoDefaultEventPort;
    m.attr("DEFAULT_KEEPALIVE") = BrenvoDefaultKeepAliveSeconds;
    m.attr("DISCOVERY_WAIT") = BrenvoDiscoveryWaitMs / 1000.0;
    m.attr("MOST_LINES") = TRigInstance::MostLines;
    m.attr("MOST_BYTES") = TRigInstance::MostBytes;
}
