// A received discovery datagram, decoded and compared, against a model:
// 38 bytes, all 7-bit, equal to the GUID once a-z are folded to A-Z.
#include "client/BrenvoClient.h"
#include "client/DiscoveryGuid.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const char *Guid = BrenvoDiscoveryGuid;
    bool Model = Size == std::strlen(Guid);
    for (std::size_t I = 0; Model && I < Size; ++I) {
        char C = char(Data[I]);
        if (Data[I] >= 0x80)
            Model = false;
        else if (C >= 'a' && C <= 'z')
            C = char(C - 'a' + 'A');
        Model = Model && C == Guid[I];
    }
    const QString Received = IndyTextEncoding_ASCII().GetString(reinterpret_cast<const char *>(Data), qsizetype(Size));
    Check(SameDiscoveryText(Received, QString::fromLatin1(Guid)) == Model);
    return 0;
}
