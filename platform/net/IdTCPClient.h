// TCP client component and its I/O handler: a blocking line channel.
#pragma once

#include "net/IdExceptions.h"
#include "net/SocketHandle.h"
#include "runtime/LineBuffer.h"
#include "runtime/TextEncoding.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TIdTCPClient;

// Per-connection state: the socket and the input buffer. Reading, writing
// and the connected test belong to one thread at a time; only Close may come
// from another thread, and it wakes a read blocked there.
class TIdIOHandlerStack final {
public:
    static constexpr int DefaultMaxLineLength = 16384;
    static constexpr int RecvBufferSize = 32768;

    ~TIdIOHandlerStack();

    int MaxLineLength = DefaultMaxLineLength;

    void WriteLn(const QString &AOut, const IIdTextEncoding &AByteEncoding);
    QString ReadLn(const IIdTextEncoding &AByteEncoding);
    // The same line as the bytes it came as, without its break; valid until
    // the next read.
    std::string_view ReadLnBytes();

    // Whether a complete line has been received already and waits for the
    // next ReadLn (which then does not block); the reading thread only.
    bool LineWaiting() noexcept { return FInput.HasLine(); }
    // When the last receive that brought bytes ended (milliseconds since the
    // epoch, the system's clock): a line taken came then at the latest, and
    // no earlier than when it did come. The reading thread only.
    std::int64_t ReceivedAt() const noexcept { return FReceivedAt; }

    bool Opened() const noexcept { return FOpened.load(std::memory_order_acquire); }
    bool ClosedGracefully() const noexcept { return FClosedGracefully.load(std::memory_order_acquire); }
    qsizetype InputBufferSize() const noexcept { return qsizetype(FInput.Size()); }

private:
    friend class TIdTCPClient;
    TIdIOHandlerStack() = default;

    void Open(const QString &Host, std::uint16_t Port, int ConnectTimeoutMs, int KeepAliveSeconds);
    void Close() noexcept;
    bool CheckConnected();
    // One receive; with MSG_DONTWAIT in Flags, nothing to read is no failure.
    void ReadFromSocket(int Flags = 0);
    void EndOfStream() noexcept;

    TSocketHandle FSocket;
    std::atomic<bool> FOpened{false};
    std::atomic<bool> FClosedGracefully{false};
    std::atomic<bool> FShutDown{false};

    TLineBuffer FInput;
    std::int64_t FReceivedAt = 0;
};

class TIdTCPClient final : public TObject {
public:
    TIdTCPClient();
    ~TIdTCPClient() override;

    QString Host;
    std::uint16_t Port = 0;
    // Milliseconds; 0: the attempt lasts as long as the system's attempt for
    // this socket. An attempt that runs out fails with WSAETIMEDOUT.
    int ConnectTimeout = 0;
    // Seconds within which a connected channel to a host that has vanished
    // without a word (power, cable, a dropped VPN or NAT entry: no end of
    // stream, no reset) fails with WSAETIMEDOUT, whether it waits for data
    // or has sent some that is never acknowledged; 0: never (the system's
    // defaults: an idle channel waits for ever, unacknowledged data is
    // retried for about 15 minutes).
    int KeepAlive = 0;

    void Connect();
    bool Connected();
    void Disconnect() noexcept;

    TIdIOHandlerStack *IOHandler() const noexcept { return FIOHandler.get(); }

private:
    std::unique_ptr<TIdIOHandlerStack> FIOHandler;
};
