// The viewer's timeline: a strip of bars over the time the event log
// spans, one bar a bucket (a second up to a day, as the strip's width
// fits), each with the lines in it and, over them, those the filter lets
// through and each rule's hits; the marks as ticks, the rows in view as a
// band. A click or Enter on a bucket asks for its first line, a drag or
// Shift with the arrows chooses a time range, the wheel or + and − zoom.
// For a screen reader it is a list of its buckets, each named by its words.
#pragma once

#include "events/Timeline.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

class QAccessibleEvent;

class TTimelineView : public QWidget {
    Q_OBJECT

public:
    static constexpr int BucketPixels = 8;
    // The widths a bucket may have, in ms: a second up to a day.
    static const std::vector<std::int64_t> &Widths();

    explicit TTimelineView(const TTimeline &Line, QWidget *Parent = nullptr);

    // The rules' names and colours, in the timeline's order of its rules.
    void SetRules(std::vector<std::pair<QString, QColor>> Rules);
    const std::vector<std::pair<QString, QColor>> &Rules() const { return FRules; }
    // Whether the filter's count is shown over the lines.
    void SetFiltered(bool Filtered);
    // The times of the rows in view, drawn as a band.
    void SetBand(std::int64_t From, std::int64_t To);
    // With following on, the newest bucket stays at the right end.
    void SetFollow(bool On);
    // Takes in what the timeline counted since: new buckets, new counts.
    void Refresh();

    std::int64_t BucketWidth() const { return Widths()[FWidth]; }
    std::int64_t From() const { return FFrom; }
    int Count() const { return int(FBuckets.size()); }
    const std::vector<TTimeline::TBucket> &Buckets() const { return FBuckets; }
    // The focused bucket (its index in view), or -1.
    int Focused() const { return FFocused; }
    void SetFocused(int Bucket);
    // The buckets from the one that holds From on, following off.
    void ScrollTo(std::int64_t From);
    // Zooms in (Steps > 0) or out, the time At staying where it is.
    void Zoom(int Steps, std::int64_t At);
    // The chosen time range (To excluded), or none.
    bool HasRange() const { return FRangeTo > FRangeFrom; }
    std::int64_t RangeFrom() const { return FRangeFrom; }
    std::int64_t RangeTo() const { return FRangeTo; }
    void ClearRange();
    // A bucket as it is said: "14:03 – 14:04: 1.240 Zeilen, 3 Treffer,
    // Regel „Störung“ 2".
    QString Words(const TTimeline::TBucket &B) const;
    // The axis's labels: the bucket each stands at, and its text.
    std::vector<std::pair<int, QString>> AxisLabels() const;
    // The bucket under x, or -1.
    int BucketAt(int X) const;
    QRect BucketRect(int Bucket) const;
    const TTimeline &Timeline() const { return FLine; }

signals:
    // A click or Enter on a bucket: its first line is wanted.
    void BucketActivated(std::int64_t From);
    // A drag or Shift with the arrows chose From to To (To excluded).
    void RangeChosen(std::int64_t From, std::int64_t To);
    // The focused bucket's words, for the status line.
    void FocusedWords(const QString &Words);

protected:
    void paintEvent(QPaintEvent *E) override;
    void resizeEvent(QResizeEvent *E) override;
    void mousePressEvent(QMouseEvent *E) override;
    void mouseMoveEvent(QMouseEvent *E) override;
    void mouseReleaseEvent(QMouseEvent *E) override;
    void wheelEvent(QWheelEvent *E) override;
    void keyPressEvent(QKeyEvent *E) override;
    void focusInEvent(QFocusEvent *E) override;
    void focusOutEvent(QFocusEvent *E) override;
    bool event(QEvent *E) override;
    // What a screen reader is told; a test listens here.
    virtual void Tell(QAccessibleEvent &Event);

private:
    // The start of the bucket that holds At, for the width there is.
    std::int64_t Align(std::int64_t At) const;
    // The width and first bucket for the log's span, while not zoomed.
    void Fit();
    // The range over the anchor's span and bucket B's.
    void Choose(std::int64_t AFrom, std::int64_t ATo, const TTimeline::TBucket &B);
    void TellFocus();

    const TTimeline &FLine;
    std::vector<std::pair<QString, QColor>> FRules;
    bool FFiltered = false;
    std::size_t FWidth = 0;
    std::int64_t FFrom = 0;
    bool FZoomed = false; // the operator chose the width
    bool FFollow = true;
    std::vector<TTimeline::TBucket> FBuckets;
    int FFocused = -1;
    std::int64_t FBandFrom = 0, FBandTo = 0;
    std::int64_t FRangeFrom = 0, FRangeTo = 0;
    int FPressed = -1;
    bool FAnchored = false; // Shift with the arrows: where the range began
    std::int64_t FAnchorFrom = 0, FAnchorTo = 0;
    bool FDragged = false;
};
