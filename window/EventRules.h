// Rules for the operator who looks away: a pattern (plain text without
// case, or an expression, as the viewer's filter takes them), a colour, and
// what a match does: mark the row in the viewer, report it on the desktop
// while no window of the program is active, ring the bell. They match lines
// as they arrive, after the append, on the main thread; they never report a
// past line. They live while the program runs; a file the operator picks
// keeps them.
#pragma once

#include "runtime/LineList.h"
#include "runtime/Pattern.h"
#include "runtime/PatternScreen.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

struct TEventRule {
    QString Pattern;
    bool Expression = false; // else plain text without case
    QColor Colour = QColor(255, 236, 139);
    bool Highlight = true; // "Hervorheben"
    bool Report = false;   // "Melden"
    bool Bell = false;     // "Ton"

    // Kept while the program runs.
    TPatternPtr Compiled;   // null: an invalid expression, which matches nothing
    QString Fault;          // why it is invalid
    qsizetype FromLine = 0; // lines from here on are marked
    std::int64_t Count = 0;
    std::int64_t LastAt = -1;     // the time of its last match, or -1
    qsizetype TooCostlyLine = -1; // the first line its pattern gave up on, or -1
    // Matches not yet reported since the last report, the newest of them,
    // and when it last reported.
    std::int64_t Unreported = 0;
    qsizetype UnreportedLine = -1;
    QString UnreportedText;
    std::int64_t UnreportedAt = 0;
    std::int64_t ReportedMs = -1;
};

// Where a report goes: the desktop's notifications. Notify returns false when
// there is no such service (the caller asks for attention instead); OnClick
// comes when the operator clicks the notification.
class IReporter {
public:
    virtual ~IReporter() = default;
    // OnFailed, when the service refuses it after all.
    virtual bool Notify(const QString &Title, const QString &Body, std::function<void()> OnClick,
                        std::function<void()> OnFailed) = 0;
};

class TEventRules : public QObject, public ILineReader {
    Q_OBJECT

public:
    // At most one report per rule in this time, and one bell.
    static constexpr int DefaultQuietMs = 10000;

    // Each rule costs every arriving line a search: so many at most, each
    // pattern so long at most.
    static constexpr std::size_t MostRules = 1000;
    static constexpr qsizetype MostPatternLength = 65536;

    explicit TEventRules(QObject *Parent = nullptr);

    const std::vector<TEventRule> &Rules() const { return FRules; }
    // A rule added, changed or removed: compiled; a new or changed pattern
    // marks only the lines from now on (Lines: how many there are). Past the
    // bounds, Add and Change raise Exception, saying which.
    void Add(TEventRule Rule, qsizetype Lines);
    void Change(std::size_t I, TEventRule Rule, qsizetype Lines);
    void Remove(std::size_t I);
    // "Auf vorhandene Zeilen anwenden": every rule marks the past too; no
    // count and no report.
    void ApplyToExisting();

    // A line appended to the list (its index), on the main thread.
    void Arrived(qsizetype Line, QStringView Text, std::int64_t At);
    // As a reader of the log: each line that comes, while there are rules.
    void LineAdded(qsizetype Line, QStringView Text, std::int64_t At) override
    {
        if (!FRules.empty())
            Arrived(Line, Text, At);
    }
    // The colour of the first marking rule that matches the line, or an
    // invalid colour. What the rules found when the line came is kept for
    // the newest lines, and what a repaint found for the lines shown, so
    // that a repaint seldom matches again.
    QColor Highlight(qsizetype Line, QStringView Text) const;

    // The rules as JSON, and back; Read raises Exception for what is no such
    // file or one past the bounds, naming why (a byte-order mark is taken).
    QByteArray Written() const;
    void Read(const QByteArray &Json, qsizetype Lines);

    // Where reports go, and what stands in for them; set by the window.
    IReporter *Reporter = nullptr;
    std::function<bool()> AnyWindowActive;
    std::function<void()> AskForAttention;
    std::function<void()> RingBell;
    // What clicking a report does: the line, shown.
    std::function<void(qsizetype Line)> ShowLine;
    int QuietMs = DefaultQuietMs;
    // What the quiet times are measured with: the system's clock, unless a
    // test drives its own.
    std::function<std::int64_t()> Clock;

    // Reports what was held back in a quiet time that has passed, and rings
    // a bell held back; the timer calls it when the next one is due.
    void ReportPending();

signals:
    void Changed(); // counts or rules

private:
    static void Compile(TEventRule &Rule);
    void Report(TEventRule &Rule, qsizetype Line, const QString &Text, std::int64_t At, std::int64_t Extra);
    std::int64_t NowMs() const;
    // The timer, for the earliest quiet time that ends with something held.
    void SchedulePending(std::int64_t InMs);

    // The rules' patterns screened a group at a time: the counts and the
    // first marking rule are still what one search a rule gives.
    void CombineRules();

    std::vector<TEventRule> FRules;
    TPatternScreen FScreen;
    TPatternScreen::TLine FScreened;
    // The first marking rule by line (-1: none), for so many lines, each in
    // its slot by the line's index; emptied when the rules change.
    struct TMarked {
        qsizetype Line = -1;
        int Rule = -1;
    };
    static constexpr std::size_t MarkedSlots = 4096;
    mutable std::vector<TMarked> FMarked = std::vector<TMarked>(MarkedSlots);
    void ForgetMarked();
    int FirstMarking(qsizetype Line, QStringView Text) const;
    std::int64_t FBellMs = -1;
    bool FBellHeld = false; // a match in the bell's quiet time, not rung yet
    QTimer FPending;
};

// The body of a report: the line's time and text, and how many more came.
QString ReportBody(const QString &Text, std::int64_t At, std::int64_t More);
