// Close-request baseline: the smallest Qt program that shows an event
// stream the way our window does. A reader thread reads lines from the event
// port and hands each one to a QPlainTextEdit through a
// BlockingQueuedConnection; "Verbinden" starts it.
//
//   bench_bare_close_window [--release] [PORT]
//
// Without --release the program ends as such a program is usually written:
// after the event loop it stops the reader and joins it. A reader that has
// just handed a line over waits for an event loop that no longer runs, so the
// join never returns: the close request was taken, yet the process stays.
// With --release the main thread keeps carrying out handed-over lines while
// it joins, which lets the reader see the stop.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

class TReader : public QThread {
    Q_OBJECT
public:
    explicit TReader(quint16 Port) : FPort(Port) {}
    void Stop()
    {
        FStop = true;
        const int Fd = FSocket.load();
        if (Fd >= 0)
            ::shutdown(Fd, SHUT_RDWR);
    }
    ~TReader() override
    {
        const int Fd = FSocket.load();
        if (Fd >= 0)
            ::close(Fd);
    }

signals:
    void Line(const QString &Text);

protected:
    void run() override
    {
        const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        FSocket = Fd;
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(FPort);
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (Fd < 0 || FStop || ::connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
            return;
        QByteArray Pending;
        char Buffer[4096];
        while (!FStop) {
            const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
            if (N <= 0)
                return;
            Pending.append(Buffer, N);
            for (qsizetype End; !FStop && (End = Pending.indexOf('\n')) >= 0;) {
                const QString Text = QString::fromUtf8(Pending.left(End));
                Pending.remove(0, End + 1);
                emit Line(Text);
            }
        }
    }

private:
    const quint16 FPort;
    std::atomic<bool> FStop{false};
    std::atomic<int> FSocket{-1};
};

} // namespace

int main(int Argc, char **Argv)
{
    QApplication App(Argc, Argv);
    bool Release = false;
    quint16 Port = 31286;
    for (int I = 1; I < Argc; ++I) {
        if (std::strcmp(Argv[I], "--release") == 0)
            Release = true;
        else
            Port = quint16(std::atoi(Argv[I]));
    }

    QWidget Window;
    Window.setWindowTitle(QStringLiteral("Brenvo-Control"));
    auto *Layout = new QVBoxLayout(&Window);
    auto *Connect = new QPushButton(QStringLiteral("Verbinden"));
    auto *Events = new QPlainTextEdit;
    Events->setReadOnly(true);
    Layout->addWidget(Connect);
    Layout->addWidget(Events);

    TReader Reader(Port);
    QObject::connect(&Reader, &TReader::Line, Events, &QPlainTextEdit::appendPlainText, Qt::BlockingQueuedConnection);
    QObject::connect(Connect, &QPushButton::clicked, [&] {
        Connect->hide();
        Reader.start();
    });
    Window.resize(600, 400);
    Window.show();
    Connect->setFocus();

    const int Rc = QApplication::exec();
    Reader.Stop();
    if (Release) {
        while (!Reader.wait(20))
            QCoreApplication::sendPostedEvents();
    } else {
        Reader.wait();
    }
    return Rc;
}

#include "BenchBareCloseWindow.moc"
