/*
 * Shows the event log in a window as rows the operator can filter, narrow to a time range, colour
 * by rules, copy and save. FRows turns log lines and marks into rows, RowsView draws them on
 * demand, and the timeline above covers the whole log. New lines come in through TakeInArrivals,
 * which brings rows, timeline, counts, wanted line and band up to date in that order. FollowBox
 * holds whether the view stays at the end, and FScrolling is raised around scrolling the program
 * does itself, so that it is not taken for a move by the operator.
 */
#include "window/EventViewer.h"

#include "window/EventRules.h"
#include "window/RulesDialog.h"

#include "runtime/TextEncoding.h"
#include "ui/Accessible.h"
#include "ui/Forms.h"
#include "ui/Memo.h"
#include "ui/RowsView.h"
#include "window/EventsFile.h"
#include "window/RowPainter.h"
#include "window/TimelineView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Milliseconds between an arrival and the round that takes it in; at 50 the timer runs at most 20
// rounds a second, however fast lines come.
constexpr int ArrivalsEveryMs = 50;

QString Number(qsizetype N)
{
    return QLocale(QLocale::German).toString(qlonglong(N));
}

} // namespace

// ---------------------------------------------------------------- viewer

TEventViewer::TEventViewer(const TEventLog &Log, QWidget *Parent) : QMainWindow(Parent), FLog(Log)
{
    setWindowTitle(QStringLiteral("Ereignisse – Brenvo-Control"));
    // Closing the program's window ends the program, open viewer or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAccessibleName(windowTitle());
    resize(720, 480);

    auto *FilterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    FilterEdit = new TEdit(this);
    FilterEdit->setAccessibleName(QStringLiteral("Filter"));
    FilterEdit->setClearButtonEnabled(true);
    FilterLabel->setBuddy(FilterEdit);
    RegexBox = new QCheckBox(QStringLiteral("Regulärer &Ausdruck"), this);
    RegexBox->setAccessibleName(QStringLiteral("Regulärer Ausdruck"));
    FollowBox = new QCheckBox(QStringLiteral("&Mitlaufen"), this);
    FollowBox->setAccessibleName(QStringLiteral("Mitlaufen"));
    FollowBox->setChecked(true);
    FaultLabel = new TLabel(this);
    FaultLabel->SetAutoSize(false);
    FaultLabel->hide();

    FRows = new TFilteredRows(FLog, this);
    connect(FRows, &TFilteredRows::PassDone, this, [this] {
        // The count has to be set first, because the announcement below reads it from the label.
        // FAnnounceWhenDone is raised by a new filter or range and dropped after one pass, so that
        // other passes stay silent.
        ShowCounts();
        if (FAnnounceWhenDone) {
            FAnnounceWhenDone = false;
            // A new range is said with the count it leaves.
            if (isVisible())
                Announce(CountLabel, RangeLabel->isVisible() && FAnnounceRange
                                         ? RangeLabel->text() + QStringLiteral(": ") + CountLabel->text()
                                         : CountLabel->text());
            FAnnounceRange = false;
        }
    });
    // A view of our own: it holds nothing for each row, so that a week of
    // lines costs what a screen of them does.
    RowsView = new TRowsView(this);
    RowsView->setAccessibleName(QStringLiteral("Ereignisse"));
    RowsView->setContextMenuPolicy(Qt::CustomContextMenu);
    RowsView->SetSource(
        {[this] { return FRows->RowCount(); }, [this](qsizetype Row) { return FRows->DisplayText(Row); },
         [this](QPainter &P, const QRect &Rect, qsizetype Row, bool Selected) { PaintRow(P, Rect, Row, Selected); }});
    RowsView->installEventFilter(this);
    connect(FRows, &TFilteredRows::RowsInserted, this, [this](qsizetype At, qsizetype Count) {
        // The view learns of the new rows before RowsCameIn scrolls, or the bottom it scrolls to
        // would be the old one.
        RowsView->RowsInserted(At, Count);
        RowsCameIn();
    });
    connect(FRows, &TFilteredRows::RowsReset, RowsView, &TRowsView::RowsReset);
    connect(FRows, &TFilteredRows::RowsRestyled, RowsView->viewport(), qOverload<>(&QWidget::update));

    // The timeline over the whole log, above the rows; after them in the
    // tab order.
    FTimeline = new TTimeline(FLog, this);
    TimelineView = new TTimelineView(*FTimeline, this);
    RangeLabel = new QLabel(this);
    RangeLabel->hide();
    ClearRangeButton = new TButton(QStringLiteral("Zeitraum &aufheben"), this);
    ClearRangeButton->setAccessibleName(QStringLiteral("Zeitraum aufheben"));
    ClearRangeButton->hide();
    connect(TimelineView, &TTimelineView::BucketActivated, this, [this](std::int64_t From) {
        const qsizetype Line = FLog.FirstLineAt(From);
        if (FRows->Range() != TFilteredRows::TLineRange{} && FRows->RowOf(Line) < 0 && Line < FLog.Count())
            ClearTimeRange(); // the range would hide it
        // A time after the last line is brought back to the last line. In an empty log this gives
        // -1, which ShowLine ignores.
        ShowLine(std::min(Line, FLog.Count() - 1));
    });
    connect(TimelineView, &TTimelineView::RangeChosen, this, &TEventViewer::SetTimeRange);
    connect(TimelineView, &TTimelineView::FocusedWords, this, [this](const QString &Words) {
        if (Words.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(Words);
    });
    connect(ClearRangeButton, &QPushButton::clicked, this, &TEventViewer::ClearTimeRange);

    // No names of their own: a label's accessible name is the text it
    // shows, told to a screen reader whenever it changes.
    CountLabel = new QLabel(this);
    NewLinesLabel = new QLabel(this);
    SaveButton = new TButton(QStringLiteral("&Speichern …"), this);
    SaveButton->setAccessibleName(QStringLiteral("Speichern …"));
    RulesButton = new TButton(QStringLiteral("&Regeln …"), this);
    RulesButton->setAccessibleName(QStringLiteral("Regeln …"));
    RulesButton->setEnabled(false); // until the window gives its rules

    auto *Top = new QHBoxLayout;
    Top->addWidget(FilterLabel);
    Top->addWidget(FilterEdit, 1);
    Top->addWidget(RegexBox);
    Top->addWidget(FollowBox);
    // The counts in the status bar: a screen reader reads it on demand
    // (Orca: Insert+Enter on the keypad, twice).
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(CountLabel);
    statusBar()->addWidget(NewLinesLabel);
    auto *Bottom = new QHBoxLayout;
    Bottom->addStretch(1);
    Bottom->addWidget(RulesButton);
    Bottom->addWidget(SaveButton);
    auto *Central = new QWidget(this);
    setCentralWidget(Central);
    auto *All = new QVBoxLayout(Central);
    All->addLayout(Top);
    All->addWidget(FaultLabel);
    All->addWidget(TimelineView);
    auto *Range = new QHBoxLayout;
    Range->addWidget(RangeLabel, 1);
    Range->addWidget(ClearRangeButton);
    All->addLayout(Range);
    All->addWidget(RowsView, 1);
    All->addLayout(Bottom);
    setTabOrder(FilterEdit, RegexBox);
    setTabOrder(RegexBox, FollowBox);
    setTabOrder(FollowBox, RowsView);
    setTabOrder(RowsView, TimelineView);
    setTabOrder(TimelineView, ClearRangeButton);
    setTabOrder(ClearRangeButton, RulesButton);
    setTabOrder(RulesButton, SaveButton);

    connect(FilterEdit, &QLineEdit::textChanged, this, &TEventViewer::FilterChanged);
    connect(RegexBox, &QCheckBox::toggled, this, &TEventViewer::FilterChanged);
    connect(FollowBox, &QCheckBox::toggled, this, &TEventViewer::Follow);
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(RulesButton, &QPushButton::clicked, this, [this] { ShowRules(); });
    connect(RowsView, &QWidget::customContextMenuRequested, this, &TEventViewer::ShowContextMenu);
    // Any move of the operator's away from the end holds the view.
    connect(RowsView, &TRowsView::Moved, this, [this] {
        // The program's own scrolling comes through here too; without FScrolling it would end the
        // following it serves.
        if (!FScrolling && !RowsView->AtBottom())
            NoteUserMove();
    });
    connect(RowsView, &TRowsView::Moved, this, &TEventViewer::ShowBand);
    // A changed scroll range, as after a resize, would otherwise leave a following view short of
    // the end.
    connect(RowsView, &TRowsView::RangeChanged, this, [this] {
        if (FollowBox->isChecked()) {
            FScrolling = true;
            RowsView->ScrollToBottom();
            FScrolling = false;
        }
    });
    connect(RowsView, &TRowsView::CurrentChanged, this, [this](qsizetype Now) {
        // The last row is left out: a caret on the newest line does not hold the view.
        if (!FScrolling && Now >= 0 && Now < FRows->RowCount() - 1)
            NoteUserMove();
    });
    connect(RowsView, &TRowsView::SelectionChanged, this, [this] {
        if (!FScrolling && RowsView->HasSelection() && RowsView->Current() < FRows->RowCount() - 1)
            NoteUserMove();
    });

    auto Key = [this](const QKeySequence &Keys, auto Fn) {
        auto *S = new QShortcut(Keys, this);
        // Window-wide, so that the keys work wherever in the viewer the focus is.
        S->setContext(Qt::WindowShortcut);
        connect(S, &QShortcut::activated, this, Fn);
    };
    Key(QKeySequence::Find, [this] {
        FilterEdit->setFocus(Qt::ShortcutFocusReason);
        FilterEdit->selectAll();
    });
    Key(QKeySequence(Qt::Key_Escape), [this] { close(); });
    Key(QKeySequence(Qt::Key_F3), [this] { JumpToMatch(1); });
    Key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { JumpToMatch(-1); });

    FArrivalsTimer.setInterval(ArrivalsEveryMs);
    FArrivalsTimer.setSingleShot(true);
    connect(&FArrivalsTimer, &QTimer::timeout, this, &TEventViewer::TakeInArrivals);
    // Subscribed only after the widgets, the rows and the timer are set up, since arrivals lead to
    // all of them.
    FLog.Subscribe(this);
    ShowCounts();
}

void TEventViewer::showEvent(QShowEvent *E)
{
    QMainWindow::showEvent(E);
    // The timer is stopped while the viewer is hidden, so whatever came meanwhile is taken in here
    // at once.
    TakeInArrivals();
}

TEventViewer::~TEventViewer()
{
    // Its children go after this part of it: nothing of theirs reaches it.
    TimelineView->disconnect(this);
    // The log is still used here, so it has to outlive the viewer.
    FLog.Unsubscribe(this);
}

void TEventViewer::hideEvent(QHideEvent *E)
{
    FArrivalsTimer.stop();
    QMainWindow::hideEvent(E);
}

// May be called at any time and more than once, as it only takes in what is new. Taking in rows
// can already run RowsCameIn; counting again after that adds nothing, because CountNewLines
// remembers how far it got.
void TEventViewer::TakeInArrivals()
{
    FRows->TakeInArrivals();
    FTimeline->TakeInArrivals();
    CountNewLines();
    if (FLog.Count() > 0) {
        const QDate First = QDateTime::fromMSecsSinceEpoch(FLog.Time(0)).date();
        const QDate Last = QDateTime::fromMSecsSinceEpoch(FLog.Time(FLog.Count() - 1)).date();
        // Rows show the date once the first and last lines fall on different local days, as with
        // 23:59 and 00:01, since the time alone would then be ambiguous.
        FRows->SetWithDate(First != Last);
    }
    ShowCounts();
    SelectWantedLine();
    ShowBand();
}

void TEventViewer::ShowBand()
{
    const qsizetype Rows = FRows->RowCount();
    // Leaving early also keeps the clamps below valid, whose upper bound would be -1 without rows.
    if (Rows == 0)
        return TimelineView->SetBand(0, 0);
    const qsizetype Top = std::clamp<qsizetype>(RowsView->TopRow(), 0, Rows - 1);
    // With 100 rows, the top at 90 and a page of 20, 109 is cut to 99, the last row there is.
    const qsizetype Last = std::clamp<qsizetype>(Top + RowsView->PageRows() - 1, Top, Rows - 1);
    // One millisecond is added so that the band has a width even when the rows in view share a
    // single time.
    TimelineView->SetBand(FRows->Time(Top), FRows->Time(Last) + 1);
}

void TEventViewer::CountSeries()
{
    // Only when what is counted changes: the rules say "changed" for their
    // counts too.
    std::vector<std::pair<const void *, qsizetype>> Now;
    std::vector<TPatternPtr> Patterns;
    std::vector<qsizetype> From;
    std::vector<std::pair<QString, QColor>> Looks;
    if (FRules)
        for (const TEventRule &R : FRules->Rules())
            if (R.Highlight && R.Compiled) {
                // A rule is known by the address of its compiled pattern and by its FromLine. A
                // new match count or a new colour alters neither, while a new pattern or
                // ApplyToExisting does.
                Now.emplace_back(R.Compiled.get(), R.FromLine);
                Patterns.push_back(R.Compiled);
                From.push_back(R.FromLine);
                Looks.emplace_back(R.Pattern, R.Colour);
            }
    // The filter's pattern closes the list, null when there is none, so that a changed filter
    // alone also leads to a new count.
    Now.emplace_back(FRows->Pattern().get(), 0);
    if (Looks != TimelineView->Rules())
        TimelineView->SetRules(std::move(Looks)); // a colour alone counts nothing anew
    if (Now == FSeriesRules)
        return;
    FSeriesRules = Now;
    TimelineView->SetFiltered(FRows->Pattern() != nullptr);
    FTimeline->SetSeries(FRows->Pattern(), std::move(Patterns), std::move(From));
}

void TEventViewer::SetTimeRange(std::int64_t From, std::int64_t To)
{
    const auto Edge = [this](std::int64_t At) {
        return QDateTime::fromMSecsSinceEpoch(At).toString(FRows->WithDate() ? QStringLiteral("dd.MM.yyyy HH:mm:ss")
                                                                             : QStringLiteral("HH:mm:ss"));
    };
    RangeLabel->setText(QStringLiteral("Zeitraum %1 – %2").arg(Edge(From), Edge(To)));
    RangeLabel->show();
    TimelineView->setAccessibleDescription(RangeLabel->text());
    ClearRangeButton->show();
    // Before the pass starts: a range without lines ends it at once.
    FAnnounceWhenDone = FAnnounceRange = true;
    FRows->SetRange({FLog.FirstLineAt(From), FLog.FirstLineAt(To)});
    TakeInArrivals();
}

void TEventViewer::ClearTimeRange()
{
    TimelineView->ClearRange();
    RangeLabel->hide();
    TimelineView->setAccessibleDescription(QString());
    ClearRangeButton->hide();
    FRows->SetRange({});
    TakeInArrivals();
    // The rows are the whole log again, so a following view has to go back to its end.
    if (FollowBox->isChecked()) {
        FScrolling = true;
        RowsView->ScrollToBottom();
        FScrolling = false;
    }
}

void TEventViewer::CountNewLines()
{
    // Those matched here and those the workers matched for blocks that
    // closed while the viewer was hidden alike.
    const qsizetype Arrived = FRows->ArrivedMatching();
    // ArrivedMatching is a running total, so only the difference counts: with 40 seen and 43 now,
    // a held view gains 3. While following, the total is only noted, so that lines already shown
    // are not counted when a hold begins.
    if (!FollowBox->isChecked())
        FNewSinceHold += Arrived - FArrivedSeen;
    FArrivedSeen = Arrived;
}

void TEventViewer::RowsCameIn()
{
    CountNewLines();
    if (FollowBox->isChecked()) {
        FScrolling = true;
        RowsView->ScrollToBottom();
        FScrolling = false;
    }
    ShowCounts();
    SelectWantedLine();
    ShowBand();
}

// Runs on each change of the text or of the expression box. Hiding FaultLabel when there is no
// fault also lets ShowCounts say anew that a line was too costly, since it does so only while the
// label is hidden.
void TEventViewer::FilterChanged()
{
    const QString Text = FilterEdit->text();
    QString Fault;
    TPatternPtr Pattern; // null: every line
    if (!Text.isEmpty()) {
        if (RegexBox->isChecked())
            Pattern = TPattern::Compile(Text, Fault);
        else
            Pattern = TPattern::Text(Text);
    }
    // A faulty expression is said at the field and filters nothing.
    FaultLabel->setVisible(!Fault.isEmpty());
    FaultLabel->SetCaption(Fault);
    FilterEdit->setAccessibleDescription(Fault);
    FNewSinceHold = 0;
    // Raised before the pattern is set, as the pass may end at once and would then go unannounced.
    FAnnounceWhenDone = true;
    FRows->SetPattern(std::move(Pattern));
    CountSeries();
    // The tally starts again with the new pattern; it has to be zero before TakeInArrivals
    // compares against it.
    FArrivedSeen = 0;
    TakeInArrivals();
    if (FollowBox->isChecked()) {
        FScrolling = true;
        RowsView->ScrollToBottom();
        FScrolling = false;
    }
}

// The fault label is asked with isHidden, its own state, and not isVisible, which is also false
// while the whole viewer is hidden. A fault or an earlier message already showing there is left
// alone.
void TEventViewer::ShowCounts()
{
    // A line the filter gave up on is said once, at the field, as a fault is.
    if (const qsizetype Costly = FRows->TooCostlyLine(); Costly >= 0 && FaultLabel->isHidden()) {
        const QString Said = TooCostlySaid(QStringLiteral("Der Filter"), Costly);
        FaultLabel->SetCaption(Said);
        FaultLabel->show();
        FilterEdit->setAccessibleDescription(Said);
    }
    // Within a time range, of the lines in it.
    const TFilteredRows::TLineRange &Range = FRows->Range();
    const qsizetype Of =
        Range == TFilteredRows::TLineRange{}
            ? FLog.Count()
            : std::max<qsizetype>(0, (Range.End < 0 ? FLog.Count() : std::min(Range.End, FLog.Count())) - Range.First);
    CountLabel->setText(QStringLiteral("%1 von %2 Zeilen").arg(Number(FRows->Matching()), Number(Of)));
    // Nothing of new lines while none came.
    NewLinesLabel->setText(FollowBox->isChecked() || FNewSinceHold == 0
                               ? QString()
                               : QStringLiteral("+%1 neue Zeilen").arg(Number(FNewSinceHold)));
}

// The check box is the one place that keeps the state. A call that differs from it only sets the
// box, whose signal comes back here with both equal and does the work once; a click by the
// operator takes the second way directly.
void TEventViewer::Follow(bool On)
{
    if (FollowBox->isChecked() != On) {
        FollowBox->setChecked(On); // comes back here through its signal
        return;
    }
    // Reset both ways: a hold starts counting at zero, and following leaves nothing to count.
    FNewSinceHold = 0;
    if (On) {
        FScrolling = true;
        RowsView->ScrollToBottom();
        FScrolling = false;
    }
    TimelineView->SetFollow(On);
    ShowCounts();
}

void TEventViewer::NoteUserMove()
{
    if (FollowBox->isChecked())
        Follow(false);
}

// With a filter set, the rows are matching lines and marks, so the next match is the next row that
// is no mark. The search stops at either end and does not wrap.
void TEventViewer::JumpToMatch(int Direction)
{
    const qsizetype Rows = FRows->RowCount();
    if (!FRows->Pattern() || Rows == 0)
        return;
    // Without a current row the search starts just outside the list: from -1 the first step down
    // lands on row 0, from Rows the first step up lands on the last row.
    qsizetype Row = RowsView->Current() >= 0 ? RowsView->Current() : (Direction > 0 ? -1 : Rows);
    for (Row += Direction; Row >= 0 && Row < Rows; Row += Direction)
        if (!FRows->IsMark(Row)) {
            // FScrolling stays down on purpose: a jump counts as the operator's own move and may
            // end the following.
            RowsView->SetCurrent(Row);
            return;
        }
}

bool TEventViewer::eventFilter(QObject *Watched, QEvent *E)
{
    if (Watched == RowsView && E->type() == QEvent::FocusIn && RowsView->Current() < 0 && FRows->RowCount() > 0 &&
        FollowBox->isChecked()) {
        // Entering the rows puts the caret on one; while following, the
        // newest, so that entering holds nothing.
        FScrolling = true;
        RowsView->MoveCaret(FRows->RowCount() - 1);
        FScrolling = false;
    }
    if (Watched == RowsView && E->type() == QEvent::KeyPress) {
        auto *K = static_cast<QKeyEvent *>(E);
        // Returning true keeps the key from the view, so that it is not handled a second time
        // there.
        if (K == QKeySequence::Copy) {
            CopySelected(false);
            return true;
        }
        // Ctrl+End is the way back to following. The caret move is shielded by FScrolling, and
        // Follow then takes up the end.
        if (K->key() == Qt::Key_End && (K->modifiers() & Qt::ControlModifier)) {
            FScrolling = true;
            RowsView->SetCurrent(FRows->RowCount() - 1);
            FScrolling = false;
            Follow(true);
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, E);
}

const std::vector<std::pair<qsizetype, qsizetype>> &TEventViewer::SelectedSpans() const
{
    // Ranges of rows, in order: never a list of every row.
    return RowsView->Selection();
}

// Estimates how large SelectedText would be without building it, and sets Rows to the number of
// rows selected. The result serves only for comparison with Bound: it may be too high, and once it
// has passed Bound the rest is no longer added, though the rows still are.
qsizetype TEventViewer::SelectedSize(bool WithTimes, qsizetype Bound, qsizetype &Rows) const
{
    const qsizetype Stamp = WithTimes ? 24 : 0; // "dd.MM.yyyy hh:mm:ss.zzz" and a tab
    qsizetype Size = 0;
    Rows = 0;
    for (const auto &[Top, Bottom] : SelectedSpans()) {
        Rows += Bottom - Top + 1;
        if (Size > Bound)
            continue; // the rows are still counted
        // Every line from the span's first to its last at most: exact
        // without a filter, and cheap (only marks are passed over).
        qsizetype First = -1, Last = -1;
        for (qsizetype Row = Top; Row <= Bottom && First < 0; ++Row)
            First = FRows->LineOf(Row);
        for (qsizetype Row = Bottom; Row >= Top && Last < 0 && First >= 0; --Row)
            Last = FRows->LineOf(Row);
        // A span of marks alone leaves First at -1 and has no lines.
        const qsizetype Lines = First < 0 || Last < First ? 0 : Last - First + 1;
        const qsizetype Text = Lines > 0 ? FLog.Start(Last + 1) - FLog.Start(First) : 0;
        // Without a filter the span holds every line between and the marks
        // among them: their text, with no row to count.
        if (!FRows->Pattern()) {
            // Marks are taken at 64 characters each. For 12 rows with times, 10 of them lines,
            // this adds the text, 10 * 24 = 240 for the stamps and 2 * 88 = 176 for the marks.
            Size += Text + Lines * Stamp + (Bottom - Top + 1 - Lines) * (Stamp + 64);
            continue;
        }
        // Under a filter the text between First and Last includes lines that are not shown, so
        // this is too high. If even that fits, no row need be looked at.
        const qsizetype Rough = Text + (Bottom - Top + 1) * (Stamp + 64); // and the marks' text
        if (Size + Rough <= Bound) {
            Size += Rough;
            continue;
        }
        // Only when the rough figure does not fit is the span added up row by row, and the loop
        // ends as soon as Bound is passed.
        for (qsizetype Row = Top; Row <= Bottom && Size <= Bound; ++Row) {
            const qsizetype Line = FRows->LineOf(Row);
            Size += Stamp + 1 + (Line >= 0 ? FLog.Length(Line) : FRows->Text(Row).size());
        }
    }
    return Size;
}

QString TEventViewer::SelectedText(bool WithTimes) const
{
    // Runs of lines are read a block at a time and formatted as UTF-8,
    // then decoded a piece at a time: a row at a time, the text of a large
    // selection held the window for seconds.
    QString Text;
    std::string Piece;
    // Piece is decoded only after a complete line, so no UTF-8 sequence is cut in two. Emptying it
    // at about 1 MiB keeps a second full copy of the text from building up.
    auto Decode = [&] {
        Text += IndyTextEncoding_UTF8().GetString(Piece.data(), qsizetype(Piece.size()));
        Piece.clear();
    };
    qsizetype RunFirst = 0, RunEnd = 0;
    auto Flush = [&] {
        FLog.ForEachBlock(RunFirst, RunEnd, [&](const TLogBlock &Lines, std::size_t From, std::size_t To) {
            for (std::size_t I = From; I < To; ++I) {
                if (WithTimes) {
                    AppendEventTime(Piece, Lines.Times[I]);
                    Piece += '\t';
                }
                Piece += Lines.Utf8(I);
                Piece += '\n';
                if (Piece.size() >= (std::size_t(1) << 20))
                    Decode();
            }
            return true;
        });
        RunFirst = RunEnd = 0;
    };
    for (const auto &[Top, Bottom] : SelectedSpans())
        FRows->ForEachRow(Top, Bottom, [&](qsizetype Line, qsizetype Mark) {
            if (Line >= 0) {
                if (Line != RunEnd || RunFirst == RunEnd) {
                    Flush();
                    RunFirst = Line;
                }
                RunEnd = Line + 1;
                return;
            }
            // Marks go straight into Text while lines wait in the run and in Piece, so both have
            // to be emptied first or the mark would land ahead of the lines before it.
            Flush();
            Decode();
            const TEventMark &M = FLog.Marks()[std::size_t(Mark)];
            if (WithTimes)
                Text += EventTimeText(M.At, true) + u'\t';
            Text += MarkRowText(M) + u'\n';
        });
    // The last run and the last piece have nothing after them to push them out.
    Flush();
    Decode();
    return Text;
}

void TEventViewer::CopySelected(bool WithTimes)
{
    // The size is checked before any text is built, so a selection that is too large costs little
    // and leaves the clipboard as it was. Rows is filled by the same call, for the message.
    qsizetype Rows = 0;
    if (SelectedSize(WithTimes, TMemo::MostCopied, Rows) <= TMemo::MostCopied) {
        QGuiApplication::clipboard()->setText(SelectedText(WithTimes));
        return;
    }
    // Said in the status line, where a screen reader reads it on demand.
    statusBar()->showMessage(TooMuchToCopyText(Rows));
}

void TEventViewer::ShowContextMenu(const QPoint &At)
{
    QMenu Menu(this);
    const bool Any = RowsView->HasSelection();
    QAction *Copy = Menu.addAction(QStringLiteral("&Kopieren"), this, [this] { CopySelected(false); });
    // Shows the key in the menu; this action is gone when the menu closes, and the key itself is
    // handled in eventFilter.
    Copy->setShortcut(QKeySequence::Copy);
    Copy->setEnabled(Any);
    QAction *CopyTimes = Menu.addAction(QStringLiteral("Kopieren mit &Zeit"), this, [this] { CopySelected(true); });
    CopyTimes->setEnabled(Any);
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("&Speichern …"), this, [this] { SaveAs(); });
    if (FRules)
        Menu.addAction(QStringLiteral("&Regeln …"), this, [this] { ShowRules(); });
    // Called before the menu opens, so that the owner's entries stand below the viewer's own.
    if (FOnContextMenu)
        FOnContextMenu(Menu);
    Menu.exec(RowsView->viewport()->mapToGlobal(At));
}

QColor TEventViewer::RowColour(qsizetype Row) const
{
    // A mark has no line and gets -1, which must not reach FLog.Line; it is left without a rule's
    // colour.
    const qsizetype Line = FRows->LineOf(Row);
    return FRules && Line >= 0 ? FRules->Highlight(Line, FLog.Line(Line)) : QColor();
}

void TEventViewer::PaintRow(QPainter &P, const QRect &Rect, qsizetype Row, bool Selected) const
{
    PaintEventRow(P, Rect, *FRows, Row,
                  {Selected, RowColour(Row), RowsView->palette(),
                   RowsView->hasFocus() ? QPalette::Active : QPalette::Inactive, RowsView->font()});
}

// The rules are not owned here and may be null, which leaves the viewer working without colours
// and with the button off.
void TEventViewer::SetRules(TEventRules *Rules)
{
    FRules = Rules;
    RulesButton->setEnabled(Rules != nullptr);
    if (Rules) {
        // The signal comes with each match, but update only asks for a repaint, so a burst of them
        // is painted together.
        connect(Rules, &TEventRules::Changed, RowsView->viewport(), qOverload<>(&QWidget::update));
        connect(Rules, &TEventRules::Changed, this, &TEventViewer::CountSeries);
    }
    CountSeries();
}

TRulesDialog *TEventViewer::ShowRules()
{
    if (!FRules)
        return nullptr;
    // Made on first use and then kept, with the viewer as its parent. The function hands it the
    // current number of lines, which new or changed patterns need as their FromLine.
    if (!FRulesDialog)
        FRulesDialog = new TRulesDialog(
            *FRules, [this] { return FLog.Count(); }, this);
    FRulesDialog->show();
    FRulesDialog->raise();
    FRulesDialog->activateWindow();
    return FRulesDialog;
}

void TEventViewer::ShowLine(qsizetype Line)
{
    if (Line < 0 || Line >= FLog.Count())
        return;
    // Following has to end first, or the next arrival would scroll away from the line.
    Follow(false);
    // Set before the filter is cleared, because clearing runs FilterChanged and TakeInArrivals,
    // which may already find the row. If the pass has not reached the line yet, the wish stays and
    // later arrivals try again.
    FWantedLine = Line;
    if (const TPatternPtr &Pattern = FRows->Pattern(); Pattern && !Pattern->Matches(FLog.Line(Line)))
        FilterEdit->clear(); // the filter would hide it
    TakeInArrivals();
    SelectWantedLine();
}

void TEventViewer::SelectWantedLine()
{
    if (FWantedLine < 0)
        return;
    const qsizetype Row = FRows->RowOf(FWantedLine);
    if (Row < 0)
        return; // not taken in yet
    // The wish is used up once met; otherwise each later arrival would pull the operator back to
    // this row.
    FWantedLine = -1;
    RowsView->SetCurrent(Row);
}

// Takes the filter and the time range in force at the call and hands AfterPiece on to
// SaveLogLines, whose result it returns.
bool TEventViewer::SaveRows(const QString &Path, const std::function<bool()> &AfterPiece)
{
    // The lines the filter lets through, up to now, from the log itself:
    // those its pass has not reached yet too.
    return SaveLogLines(this, FLog, Path, FRows->Pattern(), true, AfterPiece, FRows->Range().First, FRows->Range().End);
}

// The rows are written from the callback, with the path that SaveEventsAs passes to it, and not
// directly with Path.
void TEventViewer::SaveAs(QString Path)
{
    SaveEventsAs(this, Path, [this](const QString &Chosen) { SaveRows(Chosen); });
}

#include "moc_EventViewer.cpp"
