/*
 * Wakes a polling loop through a pipe: a notification writes one byte, and the loop reads until
 * the pipe is empty.
 */
#include "runtime/WakePipe.h"

#include "runtime/SysUtils.h"

#include <fcntl.h>
#include <unistd.h>

TWakePipe::TWakePipe(const char *Name) : FName(Name)
{
    // Non-blocking matters at both ends: a write to a full pipe returns at once, and the read loop
    // in Take ends on an empty one.
    if (pipe2(FFd, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(QStringLiteral("Die Weckleitung „%1“ kann nicht angelegt werden.").arg(QLatin1String(Name)));
}

TWakePipe::~TWakePipe()
{
    ::close(FFd[0]);
    ::close(FFd[1]);
}

void TWakePipe::Notify(char Byte) const noexcept
{
    (void)!::write(FFd[1], &Byte, 1);
}

std::string TWakePipe::Take() const noexcept
{
    std::string Taken;
    char Bytes[64];
    for (ssize_t N; (N = ::read(FFd[0], Bytes, sizeof Bytes)) > 0;)
        Taken.append(Bytes, std::size_t(N));
    return Taken;
}
