#include "window/TimelineView.h"

#include "ui/Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QHash>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {

QString Number(qsizetype N)
{
    return QLocale(QLocale::German).toString(qlonglong(N));
}

// A bucket's edge as the rows' times read: to the second for buckets of
// less than a minute, to the minute below a day, else the date.
QString EdgeText(std::int64_t At, std::int64_t Width)
{
    const QDateTime T = QDateTime::fromMSecsSinceEpoch(At);
    if (Width < 60'000)
        return T.toString(QStringLiteral("HH:mm:ss"));
    if (Width < 86'400'000)
        return T.toString(QStringLiteral("HH:mm"));
    return T.toString(QStringLiteral("dd.MM.yyyy"));
}

class TBucketItem : public TAccessibleLeaf {
public:
    TBucketItem(TTimelineView *View, int Bucket) : FView(View), FBucket(Bucket) {}

    bool isValid() const override { return FView && FBucket >= 0 && FBucket < FView->Count(); }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(FView.data()); }
    QString text(QAccessible::Text T) const override
    {
        if (T != QAccessible::Name || !isValid())
            return QString();
        return FView->Words(FView->Buckets()[std::size_t(FBucket)]);
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect R = FView->BucketRect(FBucket);
        return QRect(FView->mapToGlobal(R.topLeft()), R.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State S = ItemState(isValid());
        if (S.invalid)
            return S;
        const TTimeline::TBucket &B = FView->Buckets()[std::size_t(FBucket)];
        S.selected = FView->HasRange() && B.From >= FView->RangeFrom() && B.To <= FView->RangeTo();
        S.focused = FView->hasFocus() && FView->Focused() == FBucket;
        return S;
    }

private:
    QPointer<TTimelineView> FView;
    int FBucket;
};

// The strip: a list of its buckets in view, each item made when asked for.
class TTimelineAccessible : public QAccessibleWidget {
public:
    explicit TTimelineAccessible(TTimelineView *View) : QAccessibleWidget(View, QAccessible::List) {}
    ~TTimelineAccessible() override
    {
        for (const QAccessible::Id Id : std::as_const(FItems))
            QAccessible::deleteAccessibleInterface(Id);
    }

    int childCount() const override { return View()->Count(); }
    QAccessibleInterface *child(int Index) const override { return Item(Index); }
    int indexOfChild(const QAccessibleInterface *Child) const override
    {
        for (auto It = FItems.cbegin(); It != FItems.cend(); ++It)
            if (QAccessible::accessibleInterface(It.value()) == Child)
                return It.key();
        return -1;
    }
    QAccessibleInterface *childAt(int X, int Y) const override
    {
        return Item(View()->BucketAt(View()->mapFromGlobal(QPoint(X, Y)).x()));
    }
    QAccessibleInterface *focusChild() const override { return View()->hasFocus() ? Item(View()->Focused()) : nullptr; }

private:
    TTimelineView *View() const { return static_cast<TTimelineView *>(widget()); }
    QAccessibleInterface *Item(int Bucket) const
    {
        if (Bucket < 0 || Bucket >= View()->Count())
            return nullptr;
        if (const auto It = FItems.constFind(Bucket); It != FItems.constEnd())
            return QAccessible::accessibleInterface(*It);
        auto *I = new TBucketItem(View(), Bucket);
        FItems.insert(Bucket, QAccessible::registerAccessibleInterface(I));
        return I;
    }
    // A bucket's item reads whatever bucket is at its place now: a few
    // hundred at most, kept while the strip lives.
    mutable QHash<int, QAccessible::Id> FItems;
};

} // namespace

const std::vector<std::int64_t> &TTimelineView::Widths()
{
    static const std::vector<std::int64_t> W = {1'000,     2'000,     5'000,      10'000,     15'000,     30'000,
                                                60'000,    120'000,   300'000,    600'000,    900'000,    1'800'000,
                                                3'600'000, 7'200'000, 10'800'000, 21'600'000, 43'200'000, 86'400'000};
    return W;
}

TTimelineView::TTimelineView(const TTimeline &Line, QWidget *Parent) : QWidget(Parent), FLine(Line)
{
    // Before anything of it is told (its name is): the first interface
    // asked for is kept.
    static const bool Registered = [] {
        RegisterAccessible(TTimelineView::staticMetaObject, [](QObject *O) -> QAccessibleInterface * {
            return new TTimelineAccessible(static_cast<TTimelineView *>(O));
        });
        return true;
    }();
    (void)Registered;
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Zeitleiste"));
    setMinimumHeight(56);
    connect(&Line, &TTimeline::Changed, this, &TTimelineView::Refresh);
}

void TTimelineView::SetRules(std::vector<std::pair<QString, QColor>> Rules)
{
    FRules = std::move(Rules);
    update();
}

void TTimelineView::SetFiltered(bool Filtered)
{
    FFiltered = Filtered;
    update();
}

void TTimelineView::SetBand(std::int64_t From, std::int64_t To)
{
    if (From == FBandFrom && To == FBandTo)
        return;
    FBandFrom = From;
    FBandTo = To;
    update();
}

void TTimelineView::SetFollow(bool On)
{
    FFollow = On;
    if (On)
        Refresh();
}

std::int64_t TTimelineView::Align(std::int64_t At) const
{
    // On the local clock's whole minutes and hours, as the rows' times read.
    const std::int64_t Offset = std::int64_t(QDateTime::fromMSecsSinceEpoch(At).offsetFromUtc()) * 1000;
    const std::int64_t W = BucketWidth(), Local = At + Offset;
    const std::int64_t Floor = Local >= 0 ? Local / W * W : -((-Local + W - 1) / W) * W;
    return Floor - Offset;
}

void TTimelineView::Fit()
{
    std::int64_t First = 0, Last = 0;
    const int Count = std::max(1, width() / BucketPixels);
    if (!FLine.Span(First, Last)) {
        FWidth = 0;
        FFrom = Align(QDateTime::currentMSecsSinceEpoch()) - std::int64_t(Count - 1) * BucketWidth();
        return;
    }
    if (!FZoomed) {
        FWidth = Widths().size() - 1;
        for (std::size_t W = 0; W < Widths().size(); ++W)
            if ((Last - First) / Widths()[W] + 1 < Count) {
                FWidth = W;
                break;
            }
    }
    // Following, the newest bucket is in view at the right end, or, while
    // the whole span fits, the span from the left.
    if (FFollow)
        FFrom = (Align(Last) - Align(First)) / BucketWidth() < Count
                    ? Align(First)
                    : Align(Last) - std::int64_t(Count - 1) * BucketWidth();
    else if (!FZoomed && !FBuckets.empty())
        FFrom = std::min(Align(FFrom), Align(Last));
    else if (FBuckets.empty())
        FFrom = Align(First);
}

void TTimelineView::Refresh()
{
    const std::int64_t Width = BucketWidth(), From = FFrom;
    Fit();
    const int Count = std::max(1, width() / BucketPixels);
    const bool Moved = Width != BucketWidth() || From != FFrom || Count != int(FBuckets.size());
    FBuckets = FLine.Buckets(FFrom, BucketWidth(), Count);
    if (FFocused >= Count)
        FFocused = Count - 1;
    if (Moved && hasFocus())
        TellFocus();
    update();
}

void TTimelineView::SetFocused(int Bucket)
{
    if (FBuckets.empty())
        return;
    if (Bucket < 0 || Bucket >= Count()) {
        // Past an end: the strip moves by a bucket, following off.
        FFollow = false;
        FFrom += (Bucket < 0 ? -1 : 1) * BucketWidth();
        Bucket = std::clamp(Bucket, 0, Count() - 1);
        FFocused = Bucket;
        Refresh();
    } else
        FFocused = Bucket;
    update();
    TellFocus();
    emit FocusedWords(Words(FBuckets[std::size_t(FFocused)]));
}

void TTimelineView::ScrollTo(std::int64_t From)
{
    FFollow = false;
    FFrom = Align(From);
    Refresh();
}

void TTimelineView::Zoom(int Steps, std::int64_t At)
{
    const int Now = int(FWidth);
    const int Wanted = std::clamp(Now - Steps, 0, int(Widths().size()) - 1);
    if (Wanted == Now || FBuckets.empty())
        return;
    // At stays at its place across the strip.
    const double Share = double(At - FFrom) / double(BucketWidth() * Count());
    FZoomed = true;
    FFollow = false;
    FWidth = std::size_t(Wanted);
    FFrom = Align(At - std::int64_t(Share * double(BucketWidth() * Count())));
    Refresh();
    if (FFocused >= 0) {
        FFocused = std::clamp(int((At - FFrom) / BucketWidth()), 0, Count() - 1);
        emit FocusedWords(Words(FBuckets[std::size_t(FFocused)]));
    }
}

void TTimelineView::ClearRange()
{
    FRangeFrom = FRangeTo = 0;
    FAnchor = -1;
    update();
}

QString TTimelineView::Words(const TTimeline::TBucket &B) const
{
    QString W = EdgeText(B.From, BucketWidth()) + QStringLiteral(" – ") + EdgeText(B.To, BucketWidth()) +
                QStringLiteral(": ") + Number(B.Lines) +
                (B.Lines == 1 ? QStringLiteral(" Zeile") : QStringLiteral(" Zeilen"));
    if (FFiltered)
        W += QStringLiteral(", %1 Treffer").arg(Number(B.Passing));
    for (std::size_t R = 0; R < B.Hits.size() && R < FRules.size(); ++R)
        if (B.Hits[R] > 0)
            W += QStringLiteral(", Regel „%1“ %2").arg(FRules[R].first, Number(B.Hits[R]));
    return W;
}

int TTimelineView::BucketAt(int X) const
{
    const int B = X / BucketPixels;
    return X < 0 || B >= Count() ? -1 : B;
}

QRect TTimelineView::BucketRect(int Bucket) const
{
    return QRect(Bucket * BucketPixels, 0, BucketPixels, height());
}

void TTimelineView::paintEvent(QPaintEvent *)
{
    QPainter P(this);
    const QPalette &Pal = palette();
    P.fillRect(rect(), Pal.base());
    const int Axis = fontMetrics().height() + 2, Ticks = 5;
    const int Top = Ticks + 1, Bottom = height() - Axis, Room = std::max(1, Bottom - Top);
    qsizetype Most = 1;
    for (const TTimeline::TBucket &B : FBuckets)
        Most = std::max(Most, B.Lines);
    const auto Height = [&](qsizetype N) { return N <= 0 ? 0 : std::max(1, int(double(N) * Room / double(Most))); };
    // The rows in view, and the chosen range, behind the bars.
    const auto Span = [&](std::int64_t From, std::int64_t To, const QColor &C) {
        if (To <= From || FBuckets.empty())
            return;
        const double Px = double(BucketPixels) / double(BucketWidth());
        const int X0 = int(std::max(0.0, double(From - FFrom) * Px));
        const int X1 = int(std::min(double(width()), double(To - FFrom) * Px));
        if (X1 > X0)
            P.fillRect(QRect(X0, 0, std::max(1, X1 - X0), Bottom), C);
    };
    QColor Band = Pal.color(QPalette::Highlight);
    Band.setAlpha(40);
    Span(FBandFrom, FBandTo, Band);
    QColor Chosen = Pal.color(QPalette::Highlight);
    Chosen.setAlpha(90);
    Span(FRangeFrom, FRangeTo, Chosen);
    for (int I = 0; I < Count(); ++I) {
        const TTimeline::TBucket &B = FBuckets[std::size_t(I)];
        const int X = I * BucketPixels;
        const int H = Height(B.Lines);
        P.fillRect(QRect(X, Bottom - H, BucketPixels - 1, H), Pal.color(QPalette::Mid));
        if (FFiltered && B.Passing > 0) {
            const int F = Height(B.Passing);
            P.fillRect(QRect(X, Bottom - F, BucketPixels - 1, F), Pal.color(QPalette::Highlight));
        }
        // Each rule's hits: a line at its height, in its colour.
        for (std::size_t R = 0; R < B.Hits.size() && R < FRules.size(); ++R)
            if (B.Hits[R] > 0)
                P.fillRect(QRect(X, Bottom - Height(B.Hits[R]), BucketPixels - 1, 2), FRules[R].second);
        if (B.Marks > 0)
            P.fillRect(QRect(X + BucketPixels / 2 - 1, 0, 2, Ticks), Pal.color(QPalette::Text));
    }
    // The axis: a bucket's start every hundred pixels or so.
    P.setPen(Pal.color(QPalette::Text));
    P.drawLine(0, Bottom, width(), Bottom);
    const int Every = std::max(1, 100 / BucketPixels);
    for (int I = 0; I < Count(); I += Every) {
        P.drawLine(I * BucketPixels, Bottom, I * BucketPixels, Bottom + 3);
        const QString Label = EdgeText(FBuckets[std::size_t(I)].From, BucketWidth());
        if (I * BucketPixels + 2 + fontMetrics().horizontalAdvance(Label) > width())
            break; // no label cut at the right edge
        P.drawText(QRect(I * BucketPixels + 2, Bottom + 1, 100, Axis), Qt::AlignLeft | Qt::AlignTop, Label);
    }
    if (hasFocus() && FFocused >= 0) {
        P.setPen(QPen(Pal.color(QPalette::Highlight), 1, Qt::DotLine));
        P.drawRect(BucketRect(FFocused).adjusted(0, 0, -1, -1));
    }
}

void TTimelineView::resizeEvent(QResizeEvent *E)
{
    QWidget::resizeEvent(E);
    Refresh();
}

void TTimelineView::Choose(int From, int To)
{
    if (From > To)
        std::swap(From, To);
    From = std::clamp(From, 0, Count() - 1);
    To = std::clamp(To, 0, Count() - 1);
    FRangeFrom = FBuckets[std::size_t(From)].From;
    FRangeTo = FBuckets[std::size_t(To)].To;
    update();
    emit RangeChosen(FRangeFrom, FRangeTo);
}

void TTimelineView::mousePressEvent(QMouseEvent *E)
{
    if (E->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(E);
    FPressed = BucketAt(E->position().toPoint().x());
    FDragged = false;
}

void TTimelineView::mouseMoveEvent(QMouseEvent *E)
{
    if (FPressed < 0 || !(E->buttons() & Qt::LeftButton))
        return;
    const int At = std::clamp(E->position().toPoint().x() / BucketPixels, 0, Count() - 1);
    if (At != FPressed || FDragged) {
        FDragged = true;
        FRangeFrom = FBuckets[std::size_t(std::min(At, FPressed))].From;
        FRangeTo = FBuckets[std::size_t(std::max(At, FPressed))].To;
        update();
    }
}

void TTimelineView::mouseReleaseEvent(QMouseEvent *E)
{
    if (E->button() != Qt::LeftButton || FPressed < 0)
        return QWidget::mouseReleaseEvent(E);
    const int At = std::clamp(E->position().toPoint().x() / BucketPixels, 0, Count() - 1);
    const int Pressed = FPressed;
    FPressed = -1;
    if (FDragged)
        Choose(Pressed, At);
    else {
        SetFocused(Pressed);
        emit BucketActivated(FBuckets[std::size_t(Pressed)].From);
    }
}

void TTimelineView::wheelEvent(QWheelEvent *E)
{
    const int Steps = E->angleDelta().y() / 120;
    if (Steps == 0 || FBuckets.empty())
        return;
    const int Under = std::clamp(int(E->position().x()) / BucketPixels, 0, Count() - 1);
    Zoom(Steps, FBuckets[std::size_t(Under)].From);
    E->accept();
}

void TTimelineView::keyPressEvent(QKeyEvent *E)
{
    if (FBuckets.empty())
        return QWidget::keyPressEvent(E);
    const int Now = FFocused < 0 ? Count() - 1 : FFocused;
    const bool Shift = E->modifiers() & Qt::ShiftModifier;
    switch (E->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int To = Now + (E->key() == Qt::Key_Left ? -1 : 1);
        if (Shift && FAnchor < 0)
            FAnchor = Now;
        SetFocused(To);
        if (Shift)
            Choose(FAnchor, FFocused);
        else
            FAnchor = -1;
        return;
    }
    case Qt::Key_Home: return SetFocused(0);
    case Qt::Key_End: return SetFocused(Count() - 1);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        SetFocused(Now);
        emit BucketActivated(FBuckets[std::size_t(Now)].From);
        return;
    case Qt::Key_Plus: return Zoom(1, FBuckets[std::size_t(Now)].From);
    case Qt::Key_Minus: return Zoom(-1, FBuckets[std::size_t(Now)].From);
    default: return QWidget::keyPressEvent(E);
    }
}

void TTimelineView::focusInEvent(QFocusEvent *E)
{
    QWidget::focusInEvent(E);
    if (FFocused < 0 && !FBuckets.empty())
        FFocused = Count() - 1;
    if (FFocused >= 0) {
        TellFocus();
        emit FocusedWords(Words(FBuckets[std::size_t(FFocused)]));
    }
    update();
}

void TTimelineView::focusOutEvent(QFocusEvent *E)
{
    QWidget::focusOutEvent(E);
    emit FocusedWords(QString());
    update();
}

bool TTimelineView::event(QEvent *E)
{
    if (E->type() == QEvent::ToolTip) {
        const auto *Help = static_cast<QHelpEvent *>(E);
        const int B = BucketAt(Help->pos().x());
        if (B >= 0)
            QToolTip::showText(Help->globalPos(), Words(FBuckets[std::size_t(B)]), this, BucketRect(B));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(E);
}

void TTimelineView::Tell(QAccessibleEvent &Event)
{
    QAccessible::updateAccessibility(&Event);
}

void TTimelineView::TellFocus()
{
    if (!QAccessible::isActive() || FFocused < 0)
        return;
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(this);
    if (!Face)
        return;
    if (QAccessibleInterface *Item = Face->child(FFocused)) {
        QAccessibleEvent Focus(Item, QAccessible::Focus);
        Tell(Focus);
    }
}
