// The window's intake with the continuous log on, in a process of its own
// that a test kills in the middle of a flood: "Ereignis N" for ever, and on
// standard output how many lines have been handed over, every thousand.
#include "window/Unit1.h"

#include "ui/Forms.h"

#include <QApplication>

#include <cstdio>
#include <thread>

int main(int Argc, char **Argv)
{
    if (Argc != 2) {
        std::fprintf(stderr, "usage: events_log_flood FILE\n");
        return 2;
    }
    QApplication App(Argc, Argv);
    InstallSynchronizeWakeUp();
    TForm1 Form;
    Form.StartEventsLog(QString::fromLocal8Bit(Argv[1]), false);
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
