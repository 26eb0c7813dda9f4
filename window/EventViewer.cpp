#include "window/EventViewer.h"

#include "window/EventRules.h"
#include "window/RulesDialog.h"

#include "ui/Accessible.h"
#include "ui/Forms.h"
#include "ui/Memo.h"
#include "window/EventsFile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ArrivalsEveryMs = 50;

QString Number(qsizetype N)
{
    return QLocale(QLocale::German).toString(qlonglong(N));
}

// Paints a row: its time dimmed, then its text with every match of the
// filter marked; a mark row in italics on the alternate background.
class TRowPainter : public QStyledItemDelegate {
public:
    TRowPainter(const TEventRows &Rows, QObject *Parent) : QStyledItemDelegate(Parent), FRows(Rows) {}

    void paint(QPainter *P, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        QStyleOptionViewItem O = Option;
        initStyleOption(&O, Index);
        const int Row = Index.row();
        const bool Mark = FRows.IsMark(Row);
        O.text.clear();
        if (Mark && !(O.state & QStyle::State_Selected))
            O.backgroundBrush = O.palette.alternateBase();
        // A rule's colour behind the row; the filter's marks still show on it.
        if (const QVariant Colour = Index.data(Qt::BackgroundRole);
            Colour.isValid() && !(O.state & QStyle::State_Selected))
            O.backgroundBrush = Colour.value<QColor>();
        QStyle *Style = O.widget ? O.widget->style() : QApplication::style();
        Style->drawControl(QStyle::CE_ItemViewItem, &O, P, O.widget);

        const bool Selected = O.state & QStyle::State_Selected;
        const QColor Ink = O.palette.color(Selected ? QPalette::HighlightedText : QPalette::Text);
        QRect R = Style->subElementRect(QStyle::SE_ItemViewItemText, &O, O.widget);
        P->save();
        P->setFont(O.font);
        const QFontMetrics M(O.font);
        const QString Time = EventTimeText(FRows.Time(Row), FRows.WithDate());
        QColor Dim = Ink;
        Dim.setAlphaF(0.6f);
        P->setPen(Dim);
        P->drawText(R, Qt::AlignLeft | Qt::AlignVCenter, Time);
        R.setLeft(R.left() + M.horizontalAdvance(Time + QStringLiteral("  ")));
        const QString Text = FRows.Text(Row);
        if (const TPatternPtr &Pattern = FRows.Pattern(); !Mark && Pattern) {
            // The marks behind the text, at most a screen's width of them.
            qsizetype From = 0, Length = 0;
            for (int I = 0; I < 64; ++I) {
                const qsizetype At = Pattern->Find(Text, From, Length);
                if (At < 0 || (Length == 0 && At >= Text.size()))
                    break;
                const int X = R.left() + M.horizontalAdvance(Text.left(At));
                const int W = std::max(1, M.horizontalAdvance(Text.mid(At, Length)));
                if (X > R.right())
                    break;
                P->fillRect(QRect(X, R.top(), W, R.height()), QColor(255, 214, 0, 160));
                From = At + std::max<qsizetype>(Length, 1);
            }
        }
        P->setPen(Ink);
        P->drawText(R, Qt::AlignLeft | Qt::AlignVCenter, Text);
        P->restore();
    }

private:
    const TEventRows &FRows;
};

} // namespace

// ---------------------------------------------------------------- viewer

TEventViewer::TEventViewer(const TEventLog &Log, QWidget *Parent) : QMainWindow(Parent), FStore(Log)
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

    FRows = new TEventRows(FStore, this);
    FRows->Style = [this](qsizetype Line, int Role) -> QVariant {
        if (Role == Qt::BackgroundRole && FRules && Line >= 0) {
            const QColor Colour = FRules->Highlight(Line, FStore.Line(Line));
            if (Colour.isValid())
                return Colour;
        }
        if (Role == Qt::FontRole && Line < 0) {
            QFont F;
            F.setItalic(true);
            return F;
        }
        return {};
    };
    connect(FRows, &QAbstractItemModel::rowsInserted, this, &TEventViewer::RowsCameIn);
    connect(FRows, &TEventRows::PassDone, this, [this] {
        ShowCounts();
        if (FAnnounceWhenDone) {
            FAnnounceWhenDone = false;
            if (isVisible())
                Announce(CountLabel, CountLabel->text());
        }
    });
    // A table of one column, not a list view: a list view lays every row
    // out anew whenever rows come (a million rows, a pause each time); a
    // table's rows of one fixed height are kept as one span.
    RowsView = new QTableView(this);
    RowsView->setAccessibleName(QStringLiteral("Ereignisse"));
    RowsView->setModel(FRows);
    RowsView->horizontalHeader()->hide();
    RowsView->horizontalHeader()->setStretchLastSection(true);
    RowsView->verticalHeader()->hide();
    RowsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    RowsView->verticalHeader()->setDefaultSectionSize(RowsView->fontMetrics().height() + 2);
    RowsView->setShowGrid(false);
    RowsView->setWordWrap(false);
    RowsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RowsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    RowsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RowsView->setContextMenuPolicy(Qt::CustomContextMenu);
    RowsView->setItemDelegate(new TRowPainter(*FRows, RowsView));
    RowsView->installEventFilter(this);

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
    All->addWidget(RowsView, 1);
    All->addLayout(Bottom);
    setTabOrder(FilterEdit, RegexBox);
    setTabOrder(RegexBox, FollowBox);
    setTabOrder(FollowBox, RowsView);
    setTabOrder(RowsView, RulesButton);
    setTabOrder(RulesButton, SaveButton);

    connect(FilterEdit, &QLineEdit::textChanged, this, &TEventViewer::FilterChanged);
    connect(RegexBox, &QCheckBox::toggled, this, &TEventViewer::FilterChanged);
    connect(FollowBox, &QCheckBox::toggled, this, &TEventViewer::Follow);
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(RulesButton, &QPushButton::clicked, this, [this] { ShowRules(); });
    connect(RowsView, &QWidget::customContextMenuRequested, this, &TEventViewer::ShowContextMenu);
    QScrollBar *Bar = RowsView->verticalScrollBar();
    connect(Bar, &QScrollBar::valueChanged, this, [this, Bar](int Value) {
        if (!FScrolling && Value < Bar->maximum())
            NoteUserMove();
    });
    connect(Bar, &QScrollBar::rangeChanged, this, [this, Bar] {
        if (FollowBox->isChecked()) {
            FScrolling = true;
            Bar->setValue(Bar->maximum());
            FScrolling = false;
        }
    });
    connect(RowsView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &Now) {
        if (!FScrolling && Now.isValid() && Now.row() < FRows->rowCount() - 1)
            NoteUserMove();
    });
    connect(RowsView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FScrolling && RowsView->selectionModel()->hasSelection() &&
            RowsView->currentIndex().row() < FRows->rowCount() - 1)
            NoteUserMove();
    });

    auto Key = [this](const QKeySequence &Keys, auto Fn) {
        auto *S = new QShortcut(Keys, this);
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
    connect(&FArrivalsTimer, &QTimer::timeout, this, &TEventViewer::TakeInArrivals);
    ShowCounts();
}

void TEventViewer::showEvent(QShowEvent *E)
{
    QMainWindow::showEvent(E);
    TakeInArrivals();
    FArrivalsTimer.start();
}

void TEventViewer::hideEvent(QHideEvent *E)
{
    FArrivalsTimer.stop();
    QMainWindow::hideEvent(E);
}

void TEventViewer::TakeInArrivals()
{
    FRows->TakeInArrivals();
    CountNewLines();
    if (FStore.Count() > 0) {
        const QDate First = QDateTime::fromMSecsSinceEpoch(FStore.Time(0)).date();
        const QDate Last = QDateTime::fromMSecsSinceEpoch(FStore.Time(FStore.Count() - 1)).date();
        FRows->SetWithDate(First != Last);
    }
    ShowCounts();
    SelectWantedLine();
}

void TEventViewer::CountNewLines()
{
    // Those matched here and those the workers matched for blocks that
    // closed while the viewer was hidden alike.
    const qsizetype Arrived = FRows->ArrivedMatching();
    if (!FollowBox->isChecked())
        FNewSinceHold += Arrived - FArrivedSeen;
    FArrivedSeen = Arrived;
}

void TEventViewer::RowsCameIn()
{
    CountNewLines();
    if (FollowBox->isChecked()) {
        FScrolling = true;
        RowsView->scrollToBottom();
        FScrolling = false;
    }
    ShowCounts();
    SelectWantedLine();
}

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
    FAnnounceWhenDone = true;
    FRows->SetPattern(std::move(Pattern));
    FArrivedSeen = 0;
    TakeInArrivals();
    if (FollowBox->isChecked()) {
        FScrolling = true;
        RowsView->scrollToBottom();
        FScrolling = false;
    }
}

void TEventViewer::ShowCounts()
{
    // A line the filter gave up on is said once, at the field, as a fault is.
    if (const qsizetype Costly = FRows->TooCostlyLine(); Costly >= 0 && FaultLabel->isHidden()) {
        const QString Said = TooCostlySaid(QStringLiteral("Der Filter"), Costly);
        FaultLabel->SetCaption(Said);
        FaultLabel->show();
        FilterEdit->setAccessibleDescription(Said);
    }
    CountLabel->setText(QStringLiteral("%1 von %2 Zeilen").arg(Number(FRows->Matching()), Number(FStore.Count())));
    // Nothing of new lines while none came.
    NewLinesLabel->setText(FollowBox->isChecked() || FNewSinceHold == 0
                               ? QString()
                               : QStringLiteral("+%1 neue Zeilen").arg(Number(FNewSinceHold)));
}

void TEventViewer::Follow(bool On)
{
    if (FollowBox->isChecked() != On) {
        FollowBox->setChecked(On); // comes back here through its signal
        return;
    }
    FNewSinceHold = 0;
    if (On) {
        FScrolling = true;
        RowsView->scrollToBottom();
        FScrolling = false;
    }
    ShowCounts();
}

void TEventViewer::NoteUserMove()
{
    if (FollowBox->isChecked())
        Follow(false);
}

void TEventViewer::JumpToMatch(int Direction)
{
    if (!FRows->Pattern() || FRows->rowCount() == 0)
        return;
    const int Rows = FRows->rowCount();
    int Row = RowsView->currentIndex().isValid() ? RowsView->currentIndex().row() : (Direction > 0 ? -1 : Rows);
    for (Row += Direction; Row >= 0 && Row < Rows; Row += Direction)
        if (!FRows->IsMark(Row)) {
            RowsView->setCurrentIndex(FRows->index(Row));
            RowsView->scrollTo(FRows->index(Row));
            return;
        }
}

bool TEventViewer::eventFilter(QObject *Watched, QEvent *E)
{
    if (Watched == RowsView && E->type() == QEvent::FocusIn && !RowsView->currentIndex().isValid() &&
        FRows->rowCount() > 0 && FollowBox->isChecked()) {
        // Entering the rows puts the caret on one; while following, the
        // newest, so that entering holds nothing (the view would put it on
        // the first row, a move away from the end).
        FScrolling = true;
        RowsView->selectionModel()->setCurrentIndex(FRows->index(FRows->rowCount() - 1), QItemSelectionModel::NoUpdate);
        FScrolling = false;
    }
    if (Watched == RowsView && E->type() == QEvent::KeyPress) {
        auto *K = static_cast<QKeyEvent *>(E);
        if (K == QKeySequence::Copy) {
            CopySelected(false);
            return true;
        }
        if (K->key() == Qt::Key_End && (K->modifiers() & Qt::ControlModifier)) {
            RowsView->setCurrentIndex(FRows->index(FRows->rowCount() - 1));
            Follow(true);
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, E);
}

std::vector<std::pair<int, int>> TEventViewer::SelectedSpans() const
{
    // The selection as ranges of rows, in order: never a list of every row.
    std::vector<std::pair<int, int>> Spans;
    for (const QItemSelectionRange &R : RowsView->selectionModel()->selection())
        Spans.emplace_back(R.top(), R.bottom());
    std::sort(Spans.begin(), Spans.end());
    return Spans;
}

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
        // without a filter, and cheap.
        const qsizetype First = FRows->LineOf(Top) >= 0 ? FRows->LineOf(Top) : FRows->LineOf(std::min(Top + 1, Bottom));
        const qsizetype Last =
            FRows->LineOf(Bottom) >= 0 ? FRows->LineOf(Bottom) : FRows->LineOf(std::max(Bottom - 1, Top));
        const qsizetype Rough = (First < 0 || Last < First ? 0 : FStore.Start(Last + 1) - FStore.Start(First)) +
                                (Bottom - Top + 1) * (Stamp + 64); // and the marks' text
        if (Size + Rough <= Bound) {
            Size += Rough;
            continue;
        }
        for (int Row = Top; Row <= Bottom && Size <= Bound; ++Row) {
            const qsizetype Line = FRows->LineOf(Row);
            Size += Stamp + 1 + (Line >= 0 ? FStore.Length(Line) : FRows->Text(Row).size());
        }
    }
    return Size;
}

QString TEventViewer::SelectedText(bool WithTimes) const
{
    QString Text;
    for (const auto &[Top, Bottom] : SelectedSpans())
        for (int Row = Top; Row <= Bottom; ++Row) {
            if (WithTimes)
                Text += EventTimeText(FRows->Time(Row), true) + u'\t';
            Text += FRows->Text(Row) + u'\n';
        }
    return Text;
}

void TEventViewer::CopySelected(bool WithTimes)
{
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
    const bool Any = RowsView->selectionModel()->hasSelection();
    QAction *Copy = Menu.addAction(QStringLiteral("&Kopieren"), this, [this] { CopySelected(false); });
    Copy->setShortcut(QKeySequence::Copy);
    Copy->setEnabled(Any);
    QAction *CopyTimes = Menu.addAction(QStringLiteral("Kopieren mit &Zeit"), this, [this] { CopySelected(true); });
    CopyTimes->setEnabled(Any);
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("&Speichern …"), this, [this] { SaveAs(); });
    if (FRules)
        Menu.addAction(QStringLiteral("&Regeln …"), this, [this] { ShowRules(); });
    if (FOnContextMenu)
        FOnContextMenu(Menu);
    Menu.exec(RowsView->viewport()->mapToGlobal(At));
}

void TEventViewer::SetRules(TEventRules *Rules)
{
    FRules = Rules;
    RulesButton->setEnabled(Rules != nullptr);
    if (Rules)
        connect(Rules, &TEventRules::Changed, RowsView->viewport(), qOverload<>(&QWidget::update));
}

TRulesDialog *TEventViewer::ShowRules()
{
    if (!FRules)
        return nullptr;
    if (!FRulesDialog)
        FRulesDialog = new TRulesDialog(
            *FRules, [this] { return FStore.Count(); }, this);
    FRulesDialog->show();
    FRulesDialog->raise();
    FRulesDialog->activateWindow();
    return FRulesDialog;
}

void TEventViewer::ShowLine(qsizetype Line)
{
    if (Line < 0 || Line >= FStore.Count())
        return;
    Follow(false);
    FWantedLine = Line;
    if (const TPatternPtr &Pattern = FRows->Pattern(); Pattern && !Pattern->Matches(FStore.Line(Line)))
        FilterEdit->clear(); // the filter would hide it
    TakeInArrivals();
    SelectWantedLine();
}

void TEventViewer::SelectWantedLine()
{
    if (FWantedLine < 0)
        return;
    const int Row = FRows->RowOf(FWantedLine);
    if (Row < 0)
        return; // not taken in yet
    FWantedLine = -1;
    RowsView->setCurrentIndex(FRows->index(Row));
    RowsView->scrollTo(FRows->index(Row));
}

bool TEventViewer::SaveRows(const QString &Path, const std::function<bool()> &AfterPiece)
{
    // The lines the filter lets through, up to now, from the log itself:
    // those its pass has not reached yet too.
    return SaveLogLines(this, FStore, Path, FRows->Pattern(), true, AfterPiece);
}

void TEventViewer::SaveAs(QString Path)
{
    SaveEventsAs(this, Path, [this](const QString &Chosen) { SaveRows(Chosen); });
}

#include "moc_EventViewer.cpp"
