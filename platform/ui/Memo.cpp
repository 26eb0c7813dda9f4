// The event list: its content, copying and saving.
#include "ui/Memo.h"

#include "ui/Accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLocale>
#include <QScrollBar>
#include <QToolTip>

namespace {

constexpr int FrameMs = 16; // at most one refresh per display frame

} // namespace

TMemo::TMemo(QWidget *Parent) : QAbstractScrollArea(Parent)
{
    InstallAccessible();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    FRefresh.setSingleShot(true);
    FRefresh.setInterval(FrameMs);
    connect(&FRefresh, &QTimer::timeout, this, &TMemo::Refresh);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    FStore->Subscribe(this);
}

TMemo::~TMemo()
{
    FStore->Unsubscribe(this);
}

// ---------------------------------------------------------------- content

void TMemo::LinesAdd(const QString &Line)
{
    LinesAdd(Line, QDateTime::currentMSecsSinceEpoch());
}

void TMemo::LinesAdd(const QString &Line, std::int64_t At)
{
    FStore->Add(Line, At); // which tells LineAdded, and the store's other readers
}

void TMemo::LineAdded(qsizetype Index, QStringView Line, std::int64_t)
{
    // The selection was there before the line: adding one moves neither end.
    const bool HadSelection = HasSelection();
    if (const int Width = ApproxWidth(Line); Width > FMaxWidth) {
        FMaxWidth = Width;
        FWidest = Index;
    }
    FCaret = FAnchor = TPos{Index + 1, 0}; // the last line is the one added
    FFollowEnd = true;
    ScheduleRefresh();
    // A caret that follows arriving lines is not reported: a screen reader
    // would speak each line (it reads a caret move as the last navigation
    // key would), so a flood of events would flood the speech; it asks for
    // the caret when the operator moves it. A selection that goes is said
    // once.
    if (HadSelection && Listening()) {
        QAccessibleTextSelectionEvent Gone(this, -1, -1);
        Tell(Gone);
    }
}

void TMemo::SetStore(TLineList *Lines)
{
    FStore->Unsubscribe(this);
    FStore = Lines ? Lines : &FOwnStore;
    FStore->Subscribe(this);
    FCaret = ClampPos(*FStore, FCaret);
    FAnchor = ClampPos(*FStore, FAnchor);
    FMaxWidth = 0;
    FWidest = -1;
    ScheduleRefresh();
}

QString TMemo::Text() const
{
    QString T;
    for (qsizetype I = 0; I < FStore->Count(); ++I) {
        T += FStore->Line(I);
        T += u'\n';
    }
    return T;
}

qsizetype TMemo::CharacterCount() const
{
    return ::CharacterCount(*FStore);
}

qsizetype TMemo::OffsetOf(TPos P) const
{
    return ::OffsetOf(*FStore, P);
}

TMemo::TPos TMemo::PosOf(qsizetype Offset) const
{
    return ::PosOf(*FStore, Offset);
}

QString TMemo::SelectedText() const
{
    return TextBetween(FAnchor, FCaret);
}

void TMemo::SelectAll()
{
    SetSelection(TPos{0, 0}, TPos{FStore->Count(), 0});
}

void TMemo::CopyToClipboard() const
{
    if (!HasSelection())
        return;
    if (std::abs(OffsetOf(FCaret) - OffsetOf(FAnchor)) <= MostCopied) {
        QApplication::clipboard()->setText(SelectedText());
        return;
    }
    // The lines the selection touches; its end at a line's start is none.
    const TPos &From = FCaret.Line < FAnchor.Line ? FCaret : FAnchor, &To = &From == &FCaret ? FAnchor : FCaret;
    const qsizetype Lines = std::max<qsizetype>(1, To.Line - From.Line + (To.Col > 0 ? 1 : 0));
    QToolTip::showText(mapToGlobal(rect().center()), TooMuchToCopyText(Lines), const_cast<TMemo *>(this));
}

QString TooMuchToCopyText(qsizetype Lines)
{
    return QStringLiteral("%1 Zeilen ausgewählt: zu viel für die Zwischenablage. „Ereignisse speichern …“ "
                          "speichert sie alle.")
        .arg(QLocale(QLocale::German).toString(qlonglong(Lines)));
}

bool TMemo::Listening() const
{
    return QAccessible::isActive();
}

void TMemo::Tell(QAccessibleEvent &Event)
{
    QAccessible::updateAccessibility(&Event);
}

#include "moc_Memo.cpp"
