#include "peer/EventSource.h"

namespace {

// "Ereignis N" (or the text asked for) every interval, numbered per
// connection, up to a count.
class TTimedSource final : public IEventSource {
public:
    explicit TTimedSource(const TPeerOptions &O) : FOptions(O) {}
    std::unique_ptr<IEventStream> Open(TPeerClock::time_point Now) const override;

    std::string Line(long N) const
    {
        std::string S = FOptions.EventText;
        for (std::size_t P; (P = S.find("%n")) != std::string::npos;)
            S.replace(P, 2, std::to_string(N));
        return S;
    }
    const TPeerOptions &FOptions;
};

class TTimedStream final : public IEventStream {
public:
    TTimedStream(const TTimedSource &Source, TPeerClock::time_point Now) : FSource(Source), FNext(Now) {}

    void Take(TPeerClock::time_point Now, std::string &Out, std::size_t Limit) override
    {
        const long IntervalUs = FSource.FOptions.EventIntervalUs;
        const auto Interval = std::chrono::microseconds(IntervalUs);
        while (More() && Out.size() < Limit && Now >= FNext) {
            Out += FSource.Line(++FSent) + "\r\n";
            FNext = IntervalUs > 0 ? FNext + Interval : Now;
            // Behind by a little (a poll's rounding): catch up, so the rate
            // holds. Behind by much (the client stopped reading): start anew.
            if (IntervalUs > 0 && FNext + std::chrono::milliseconds(100) < Now)
                FNext = Now + Interval;
        }
    }
    bool NextDue(TPeerClock::time_point &Due) const override
    {
        Due = FNext;
        return More();
    }

private:
    bool More() const { return FSource.FOptions.EventCount == 0 || FSent < FSource.FOptions.EventCount; }

    const TTimedSource &FSource;
    long FSent = 0;
    TPeerClock::time_point FNext;
};

std::unique_ptr<IEventStream> TTimedSource::Open(TPeerClock::time_point Now) const
{
    return std::make_unique<TTimedStream>(*this, Now);
}

// A recorded session's events, with their spacing scaled by the replay
// speed, once or over and over.
class TReplayedStream final : public IEventStream {
public:
    TReplayedStream(const TPeerOptions &O, TPeerClock::time_point Now) : FOptions(O), FStart(Now) {}

    void Take(TPeerClock::time_point Now, std::string &Out, std::size_t Limit) override
    {
        const auto &Events = FOptions.Replay.Events;
        TPeerClock::time_point Due;
        while (Out.size() < Limit && NextDue(Due) && Due <= Now) {
            if (FNext == Events.size()) {
                FNext = 0;
                FStart = Now;
                continue;
            }
            Out += Events[FNext++].Text + "\r\n";
        }
    }
    bool NextDue(TPeerClock::time_point &Due) const override
    {
        const auto &Events = FOptions.Replay.Events;
        if (Events.empty())
            return false;
        if (FNext == Events.size()) {
            // With --replay-loop the first event again right after the last:
            // due at once, whatever the time of the caller's clock reading.
            Due = TPeerClock::time_point::min();
            return FOptions.ReplayLoop;
        }
        Due = FStart;
        if (FOptions.ReplaySpeed > 0)
            Due += std::chrono::microseconds(std::int64_t(double(Events[FNext].AtMs) * 1000.0 / FOptions.ReplaySpeed));
        return true;
    }

private:
    const TPeerOptions &FOptions;
    std::size_t FNext = 0;         // the next recorded event to push
    TPeerClock::time_point FStart; // when the recorded first event went out
};

class TReplayedSource final : public IEventSource {
public:
    explicit TReplayedSource(const TPeerOptions &O) : FOptions(O) {}
    std::unique_ptr<IEventStream> Open(TPeerClock::time_point Now) const override
    {
        return std::make_unique<TReplayedStream>(FOptions, Now);
    }

private:
    const TPeerOptions &FOptions;
};

} // namespace

std::unique_ptr<IEventSource> MakeEventSource(const TPeerOptions &O)
{
    if (O.Replaying)
        return std::make_unique<TReplayedSource>(O);
    return std::make_unique<TTimedSource>(O);
}
