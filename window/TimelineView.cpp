/*
 * Shows the log's lines over time as a strip of equally wide buckets, to be scrolled, zoomed,
 * focused and marked by mouse or keyboard. Changes of width, start or data run through Refresh:
 * Fit settles the bucket width and the first time, then the buckets are fetched anew. FFollow and
 * FZoomed decide how much Fit may choose by itself, so callers set them before Refresh. Painting,
 * tooltips, words and the accessible items read the same FBuckets. Focus is an index into the
 * strip, while the chosen range and its anchor are times and stay put when the strip moves.
 */
#include "window/TimelineView.h"

#include "ui/Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <map>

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

// A bucket: its words as its name, its lines as its value (a bar's height,
// against the highest bar in view). An item is one bucket's, a time and a
// width, not a place in the strip: once the strip moves, the place holds
// another item, which a screen reader then reads as a new focus.
class TBucketItem : public TAccessibleLeaf, public QAccessibleValueInterface {
public:
    TBucketItem(TTimelineView *View, std::int64_t From, std::int64_t Width) : FView(View), FFrom(From), FWidth(Width) {}

    // The bucket's place now, worked out from its time at each call, or -1 once the strip no
    // longer shows it. With the first bucket at 100'000 and a width of 10'000, an item from
    // 130'000 is at 3. After a zoom the widths differ and the item is gone, even if a new bucket
    // starts at the same time.
    int Index() const
    {
        if (!FView || FView->Count() == 0 || FView->BucketWidth() != FWidth)
            return -1;
        const std::int64_t Offset = FFrom - FView->Buckets().front().From;
        return Offset >= 0 && Offset / FWidth < FView->Count() && Offset % FWidth == 0 ? int(Offset / FWidth) : -1;
    }
    bool isValid() const override { return Index() >= 0; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(FView.data()); }
    QString text(QAccessible::Text T) const override
    {
        const int I = Index();
        return T == QAccessible::Name && I >= 0 ? FView->Words(FView->Buckets()[std::size_t(I)]) : QString();
    }
    QRect rect() const override
    {
        const int I = Index();
        if (I < 0)
            return {};
        const QRect R = FView->BucketRect(I);
        // Accessible rectangles are in screen coordinates, the bucket's in the widget's.
        return QRect(FView->mapToGlobal(R.topLeft()), R.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        const int I = Index();
        QAccessible::State S = ItemState(I >= 0);
        if (S.invalid)
            return S;
        const TTimeline::TBucket &B = FView->Buckets()[std::size_t(I)];
        // Selected means wholly inside the range; a bucket that sticks out at either end, as after
        // zooming out, is not.
        S.selected = FView->HasRange() && B.From >= FView->RangeFrom() && B.To <= FView->RangeTo();
        S.focused = FView->hasFocus() && FView->Focused() == I;
        return S;
    }
    // Clients reach the value through this cast; inheriting the interface alone would not show it
    // to them.
    void *interface_cast(QAccessible::InterfaceType T) override
    {
        return T == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface *>(this) : nullptr;
    }
    QVariant currentValue() const override
    {
        const int I = Index();
        return I >= 0 ? QVariant(qlonglong(FView->Buckets()[std::size_t(I)].Lines)) : QVariant();
    }
    // The value is a count of lines, so setting it does nothing.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override
    {
        qlonglong Most = 0;
        if (FView)
            for (const TTimeline::TBucket &B : FView->Buckets())
                Most = std::max<qlonglong>(Most, B.Lines);
        return Most;
    }
    QVariant minimumValue() const override { return qlonglong(0); }
    QVariant minimumStepSize() const override { return qlonglong(1); }

private:
    // Becomes null when the view is deleted, which an item may outlive; Index then gives -1 and
    // the item is invalid.
    QPointer<TTimelineView> FView;
    std::int64_t FFrom, FWidth;
};

// The strip: a list of its buckets in view, each item made when asked for.
class TTimelineAccessible : public QAccessibleWidget {
public:
    explicit TTimelineAccessible(TTimelineView *View) : QAccessibleWidget(View, QAccessible::List) {}
    // Registered items belong to the accessibility cache, not to the map, and would stay there if
    // they were not deleted by their ids.
    ~TTimelineAccessible() override
    {
        for (const auto &[Key, Id] : FItems)
            QAccessible::deleteAccessibleInterface(Id);
    }

    int childCount() const override { return View()->Count(); }
    QAccessibleInterface *child(int Index) const override { return Item(Index); }
    // The pointer is compared with the known items before it is cast, so an interface of another
    // kind gives -1.
    int indexOfChild(const QAccessibleInterface *Child) const override
    {
        for (const auto &[Key, Id] : FItems)
            if (QAccessible::accessibleInterface(Id) == Child)
                return static_cast<const TBucketItem *>(Child)->Index();
        return -1;
    }
    // Just X counts, as a bucket takes the strip's full height. Beside the buckets BucketAt gives
    // -1, for which Item gives null.
    QAccessibleInterface *childAt(int X, int Y) const override
    {
        return Item(View()->BucketAt(View()->mapFromGlobal(QPoint(X, Y)).x()));
    }
    QAccessibleInterface *focusChild() const override { return View()->hasFocus() ? Item(View()->Focused()) : nullptr; }

private:
    using TKey = std::pair<std::int64_t, std::int64_t>; // width, first time
    TTimelineView *View() const { return static_cast<TTimelineView *>(widget()); }
    // Gives the same interface for the same bucket for as long as its item is kept, so a client
    // can recognise it after the strip has moved. A bucket not met before gets a new item.
    QAccessibleInterface *Item(int Bucket) const
    {
        if (Bucket < 0 || Bucket >= View()->Count())
            return nullptr;
        const TKey Key{View()->BucketWidth(), View()->Buckets()[std::size_t(Bucket)].From};
        if (const auto It = FItems.find(Key); It != FItems.end())
            return QAccessible::accessibleInterface(It->second);
        // The items of buckets out of view go once there are many: a
        // strip scrolled through a week would keep one for each step.
        if (FItems.size() >= std::size_t(4 * View()->Count() + 64)) {
            for (auto It = FItems.begin(); It != FItems.end();) {
                if (auto *Old = static_cast<TBucketItem *>(QAccessible::accessibleInterface(It->second));
                    !Old || Old->Index() < 0) {
                    QAccessible::deleteAccessibleInterface(It->second);
                    It = FItems.erase(It);
                } else
                    ++It;
            }
        }
        // The key has the width first, the constructor takes the time first. Registering hands the
        // item over to the accessibility cache.
        auto *I = new TBucketItem(View(), Key.second, Key.first);
        FItems.emplace(Key, QAccessible::registerAccessibleInterface(I));
        return I;
    }
    mutable std::map<TKey, QAccessible::Id> FItems;
};

} // namespace

const std::vector<std::int64_t> &TTimelineView::Widths()
{
    // In milliseconds, from a second to a day. FWidth is an index into this list, and Fit and
    // AxisLabels take the first entry that is large enough, so it has to stay in ascending order.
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
        // The static makes this run once for the class, however many strips are made.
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

// A rule's place in this list is its index in each bucket's Hits. The buckets are not fetched
// again here, so the two may differ in length for a while.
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

// Turning it off leaves the strip where it is; turning it on moves it at once.
void TTimelineView::SetFollow(bool On)
{
    FFollow = On;
    if (On)
        Refresh();
}

// Gives the start of the bucket that holds At, rounded down in local time and turned back. At an
// offset of 3'600'000 and a width of a day, 5'400'000 is 9'000'000 locally, rounds to 0 and comes
// back as -3'600'000, which is local midnight.
std::int64_t TTimelineView::Align(std::int64_t At) const
{
    // On the local clock's whole minutes and hours, as the rows' times read.
    const std::int64_t Offset = std::int64_t(QDateTime::fromMSecsSinceEpoch(At).offsetFromUtc()) * 1000;
    const std::int64_t W = BucketWidth(), Local = At + Offset;
    // Integer division rounds towards zero, which would be up for negative times. Those are
    // rounded by hand: -1 at a width of 1'000 gives -1'000.
    const std::int64_t Floor = Local >= 0 ? Local / W * W : -((-Local + W - 1) / W) * W;
    return Floor - Offset;
}

void TTimelineView::Fit()
{
    std::int64_t First = 0, Last = 0;
    const int Count = std::max(1, width() / BucketPixels);
    // Without lines the strip takes the finest width and ends with the bucket that holds the
    // present time. The width is set first, as Align rounds to it.
    if (!FLine.Span(First, Last)) {
        FWidth = 0;
        FFrom = Align(QDateTime::currentMSecsSinceEpoch()) - std::int64_t(Count - 1) * BucketWidth();
        return;
    }
    if (!FZoomed) {
        // The widest is the fallback; otherwise the finest width that holds the whole span. For
        // 150'000 ms and 100 buckets, 1'000 would need 151, while 2'000 needs 76 and is taken. The
        // comparison leaves one bucket to spare, because a span that starts inside a bucket can
        // touch one more.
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

// Width and start are noted before Fit changes them, to tell whether the strip moved. Then the
// focused index stands for another bucket, which a screen reader has to be told although the index
// is the same.
void TTimelineView::Refresh()
{
    const std::int64_t Width = BucketWidth(), From = FFrom;
    Fit();
    const int Count = std::max(1, width() / BucketPixels);
    const bool Moved = Width != BucketWidth() || From != FFrom || Count != int(FBuckets.size());
    FBuckets = FLine.Buckets(FFrom, BucketWidth(), Count);
    // A narrower strip has fewer buckets, and the focus must stay inside FBuckets, which it
    // indexes.
    if (FFocused >= Count)
        FFocused = Count - 1;
    if (Moved && hasFocus())
        TellFocus();
    update();
}

// Moves the focus and reports the bucket's words. An index outside the strip moves it by a single
// bucket, however far outside it is: -1 takes the start back by one width and leaves the focus on
// 0.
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
    // Aligned, because the items' places and the axis labels count on buckets that start on whole
    // steps of the local clock.
    FFrom = Align(From);
    Refresh();
}

// Positive steps go to finer widths, that is down the list. At either end of the list nothing
// changes, not even following.
void TTimelineView::Zoom(int Steps, std::int64_t At)
{
    const int Now = int(FWidth);
    const int Wanted = std::clamp(Now - Steps, 0, int(Widths().size()) - 1);
    if (Wanted == Now || FBuckets.empty())
        return;
    // At stays at its place across the strip.
    const double Share = double(At - FFrom) / double(BucketWidth() * Count());
    // Keeps Fit from choosing the width itself in the Refresh below.
    FZoomed = true;
    FFollow = false;
    FWidth = std::size_t(Wanted);
    FFrom = Align(At - std::int64_t(Share * double(BucketWidth() * Count())));
    Refresh();
    if (FFocused >= 0) {
        // The old index now means another time, so the focus goes to the bucket that holds At.
        FFocused = std::clamp(int((At - FFrom) / BucketWidth()), 0, Count() - 1);
        emit FocusedWords(Words(FBuckets[std::size_t(FFocused)]));
    }
}

// Emits no RangeChosen. Dropping the anchor lets the next Shift with an arrow key start a new
// range.
void TTimelineView::ClearRange()
{
    FRangeFrom = FRangeTo = 0;
    FAnchored = false;
    update();
}

// The text for the tooltip, the accessible name and FocusedWords. A bucket of five minutes may
// read "14:00 – 14:05: 1.234 Zeilen, 12 Treffer, Regel „err“ 3".
QString TTimelineView::Words(const TTimeline::TBucket &B) const
{
    QString W = EdgeText(B.From, BucketWidth()) + QStringLiteral(" – ") + EdgeText(B.To, BucketWidth()) +
                QStringLiteral(": ") + Number(B.Lines) +
                (B.Lines == 1 ? QStringLiteral(" Zeile") : QStringLiteral(" Zeilen"));
    if (FFiltered)
        W += QStringLiteral(", %1 Treffer").arg(Number(B.Passing));
    // Rules without hits are left out. Both texts go into one arg call, so a "%2" inside a rule's
    // name is not taken for the place of the number.
    for (std::size_t R = 0; R < B.Hits.size() && R < FRules.size(); ++R)
        if (B.Hits[R] > 0)
            W += QStringLiteral(", Regel „%1“ %2").arg(FRules[R].first, Number(B.Hits[R]));
    return W;
}

std::vector<std::pair<int, QString>> TTimelineView::AxisLabels() const
{
    // About every hundred pixels, at the buckets that start on a round time
    // of the local clock: a width of the list, or whole days.
    const std::int64_t Want = BucketWidth() * std::max(1, 100 / BucketPixels);
    // The step is the first listed width that leaves enough room. If a hundred pixels held 20
    // buckets of 5'000, Want would be 100'000 and the step 120'000, a label every two minutes.
    // Beyond a day, Want is rounded up to whole days.
    const auto Round = std::find_if(Widths().begin(), Widths().end(), [&](std::int64_t W) { return W >= Want; });
    const std::int64_t Step = Round != Widths().end() ? *Round : (Want + 86'399'999) / 86'400'000 * 86'400'000;
    std::vector<std::pair<int, QString>> Labels;
    if (FBuckets.empty())
        return Labels;
    // The clock's offset is looked up for each bucket only where the strip
    // spans a change of it.
    const auto Offset = [](std::int64_t At) {
        return std::int64_t(QDateTime::fromMSecsSinceEpoch(At).offsetFromUtc()) * 1000;
    };
    const std::int64_t First = Offset(FBuckets.front().From);
    const bool OneOffset = First == Offset(FBuckets.back().From);
    for (int I = 0; I < Count(); ++I) {
        const std::int64_t From = FBuckets[std::size_t(I)].From;
        const std::int64_t Local = From + (OneOffset ? First : Offset(From));
        // Labels belong to times, not to places, so they move along with their buckets when the
        // strip scrolls.
        if ((Local % Step + Step) % Step != 0)
            continue;
        QString Label = EdgeText(From, BucketWidth());
        if (I * BucketPixels + 2 + fontMetrics().horizontalAdvance(Label) > width())
            break; // no label cut at the right edge
        Labels.emplace_back(I, std::move(Label));
    }
    return Labels;
}

// X is tested by itself, because a small negative X divided by BucketPixels gives 0 and would pass
// for the first bucket.
int TTimelineView::BucketAt(int X) const
{
    const int B = X / BucketPixels;
    return X < 0 || B >= Count() ? -1 : B;
}

QRect TTimelineView::BucketRect(int Bucket) const
{
    return QRect(Bucket * BucketPixels, 0, BucketPixels, height());
}

// Paints from back to front: the band and the range, the bars, the passing lines over them, the
// rules' lines and the marks, then axis and focus. Bars use the space between the ticks at the top
// and the labels at the bottom.
void TTimelineView::paintEvent(QPaintEvent *)
{
    QPainter P(this);
    const QPalette &Pal = palette();
    P.fillRect(rect(), Pal.base());
    const int Axis = fontMetrics().height() + 2, Ticks = 5;
    const int Top = Ticks + 1, Bottom = height() - Axis, Room = std::max(1, Bottom - Top);
    // Starts at 1, so that a strip without lines does not divide by zero.
    qsizetype Most = 1;
    for (const TTimeline::TBucket &B : FBuckets)
        Most = std::max(Most, B.Lines);
    // Scaled to the highest bar, but at least a pixel for a bucket that has lines: with Room 40
    // and Most 200, 50 lines give 10 pixels and 1 line gives 1 instead of 0.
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
        // Same scale and same foot as the bar behind it, so the two heights show what share of the
        // lines passes.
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
    P.setPen(Pal.color(QPalette::Text));
    P.drawLine(0, Bottom, width(), Bottom);
    for (const auto &[I, Label] : AxisLabels()) {
        P.drawLine(I * BucketPixels, Bottom, I * BucketPixels, Bottom + 3);
        P.drawText(QRect(I * BucketPixels + 2, Bottom + 1, 100, Axis), Qt::AlignLeft | Qt::AlignTop, Label);
    }
    if (hasFocus() && FFocused >= 0) {
        P.setPen(QPen(Pal.color(QPalette::Highlight), 1, Qt::DotLine));
        // One pixel less each way, as drawRect draws its right and bottom lines just outside the
        // given size.
        P.drawRect(BucketRect(FFocused).adjusted(0, 0, -1, -1));
    }
}

void TTimelineView::resizeEvent(QResizeEvent *E)
{
    QWidget::resizeEvent(E);
    // The number of buckets follows from the width, so they are fetched anew.
    Refresh();
}

// The range covers both buckets and all between them, in either order: from 10:05 – 10:10 back to
// 10:00 – 10:05 gives 10:00 – 10:10.
void TTimelineView::Choose(std::int64_t AFrom, std::int64_t ATo, const TTimeline::TBucket &B)
{
    FRangeFrom = std::min(AFrom, B.From);
    FRangeTo = std::max(ATo, B.To);
    update();
    emit RangeChosen(FRangeFrom, FRangeTo);
}

void TTimelineView::mousePressEvent(QMouseEvent *E)
{
    if (E->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(E);
    // Just notes the bucket; whether this is a click or a drag shows later. A press beside the
    // buckets leaves -1, and the move and release handlers then do nothing of their own.
    FPressed = BucketAt(E->position().toPoint().x());
    FDragged = false;
}

void TTimelineView::mouseMoveEvent(QMouseEvent *E)
{
    if (FPressed < 0 || !(E->buttons() & Qt::LeftButton))
        return;
    // With the button held, moves arrive from outside the widget too, so the place is held within
    // the strip.
    const int At = std::clamp(E->position().toPoint().x() / BucketPixels, 0, Count() - 1);
    // Once dragging, coming back to the first bucket still counts, and the range shrinks to that
    // one. RangeChosen waits for the release.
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
    // Reset before the signals below go out, so that code they run does not meet a press still
    // under way.
    FPressed = -1;
    if (FDragged) {
        const TTimeline::TBucket &A = FBuckets[std::size_t(Pressed)];
        Choose(A.From, A.To, FBuckets[std::size_t(At)]);
    } else {
        SetFocused(Pressed);
        emit BucketActivated(FBuckets[std::size_t(Pressed)].From);
    }
}

void TTimelineView::wheelEvent(QWheelEvent *E)
{
    // A usual wheel notch is 120; a smaller turn gives no step.
    const int Steps = E->angleDelta().y() / 120;
    if (Steps == 0 || FBuckets.empty())
        return;
    const int Under = std::clamp(int(E->position().x()) / BucketPixels, 0, Count() - 1);
    // The bucket under the pointer is the time that Zoom holds in place.
    Zoom(Steps, FBuckets[std::size_t(Under)].From);
    E->accept();
}

void TTimelineView::keyPressEvent(QKeyEvent *E)
{
    if (FBuckets.empty())
        return QWidget::keyPressEvent(E);
    // With no bucket focused yet, the keys start from the last one.
    const int Now = FFocused < 0 ? Count() - 1 : FFocused;
    const bool Shift = E->modifiers() & Qt::ShiftModifier;
    switch (E->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int To = Now + (E->key() == Qt::Key_Left ? -1 : 1);
        // The anchor is a time: the strip may move under it.
        if (Shift && !FAnchored) {
            FAnchored = true;
            FAnchorFrom = FBuckets[std::size_t(Now)].From;
            FAnchorTo = FBuckets[std::size_t(Now)].To;
        }
        SetFocused(To);
        // Uses FFocused and not To, which may lie outside the strip; SetFocused has then scrolled
        // and put the focus on the end bucket. Without Shift the range stays, but the next one
        // gets a new anchor.
        if (Shift)
            Choose(FAnchorFrom, FAnchorTo, FBuckets[std::size_t(FFocused)]);
        else
            FAnchored = false;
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
    // First on the newest bucket that has lines; while the log spans less
    // than the strip, the buckets right of it are still to come.
    std::int64_t First = 0, Last = 0;
    if (FFocused < 0 && !FBuckets.empty())
        FFocused = FLine.Span(First, Last) && Last >= FFrom
                       ? int(std::min<std::int64_t>((Last - FFrom) / BucketWidth(), Count() - 1))
                       : Count() - 1;
    if (FFocused >= 0) {
        // After the strip's own focus is told, which comes once this
        // returns: a screen reader reads the last focus it was told.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // By the time the queued call runs, the focus may have gone elsewhere.
                if (hasFocus())
                    TellFocus();
            },
            Qt::QueuedConnection);
        emit FocusedWords(Words(FBuckets[std::size_t(FFocused)]));
    }
    update();
}

void TTimelineView::focusOutEvent(QFocusEvent *E)
{
    QWidget::focusOutEvent(E);
    // Empty words tell listeners that no bucket is focused. FFocused itself stays, so the focus
    // comes back to the same bucket.
    emit FocusedWords(QString());
    update();
}

bool TTimelineView::event(QEvent *E)
{
    if (E->type() == QEvent::ToolTip) {
        const auto *Help = static_cast<QHelpEvent *>(E);
        const int B = BucketAt(Help->pos().x());
        // BucketRect bounds the tooltip: it goes away when the pointer leaves that bucket.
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
    // Without an active assistive client no interfaces or items are made for this.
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
