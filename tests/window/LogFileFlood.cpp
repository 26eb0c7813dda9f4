// The window's intake with the continuous log on, in a process of its own
// that a test kills in the middle of a flood: "Ereignis N" for ever, and on
// standard output how many lines have been handed over, every thousand.
// With --past N, N lines are in the window first and the log starts with
// them ("past" on standard output once it has started); with --exit as
// well, it ends (status 0) once they are all in the file, and the log is
// stopped as the window stops it.
#include "window/LogFile.h"
#include "window/Unit1.h"

#include "ui/Forms.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <thread>

int main(int Argc, char **Argv)
{
    long Past = -1;
    bool Exit = false;
    if (Argc == 4 && std::strcmp(Argv[2], "--past") == 0)
        Past = std::atol(Argv[3]);
    else if (Argc == 5 && std::strcmp(Argv[2], "--past") == 0 && std::strcmp(Argv[4], "--exit") == 0)
        Past = std::atol(Argv[3]), Exit = true;
    else if (Argc != 2) {
        std::fprintf(stderr, "usage: log_file_flood FILE [--past N [--exit]]\n");
        return 2;
    }
    QApplication App(Argc, Argv);
    InstallSynchronizeWakeUp();
    TForm1 Form;
    const QString Path = QString::fromLocal8Bit(Argv[1]);
    if (Past < 0) {
        Form.StartLogFile(Path, false);
        std::thread([&Form] {
            for (long I = 0;; ++I) {
                Form.EventReceived(nullptr, QStringLiteral("Ereignis %1").arg(I));
                if ((I + 1) % 1000 == 0) {
                    std::printf("%ld\n", I + 1);
                    std::fflush(stdout);
                }
            }
        }).detach();
        return App.exec();
    }
    // The past, handed over from a thread as the listener does.
    std::thread Lines([&Form, Past] {
        for (long I = 0; I < Past; ++I)
            Form.EventReceived(nullptr, QStringLiteral("Ereignis %1").arg(I));
    });
    while (Form.EventMemo->LinesCount() < Past)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Lines.join();
    Form.StartLogFile(Path, true);
    std::printf("past\n");
    std::fflush(stdout);
    QTimer Done;
    QObject::connect(&Done, &QTimer::timeout, [&] {
        if (Form.LogFile()->Behind() == 0) {
            Form.StopLogFile();
            QCoreApplication::quit();
        }
    });
    if (Exit)
        Done.start(10);
    return App.exec();
}
