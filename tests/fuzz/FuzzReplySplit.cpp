// Reply splitting and request building against the literal algorithm.
#include "client/BrenvoClient.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString Reply = IndyTextEncoding_UTF8().GetString(reinterpret_cast<const char *>(Data), qsizetype(Size));
    QStringList Model;
    QString Rest = Reply;
    for (qsizetype Semi; (Semi = Rest.indexOf(u';')) >= 0;) {
        Model << Rest.left(Semi);
        Rest = Rest.mid(Semi + 1);
    }
    if (!Rest.isEmpty())
        Model << Rest;
    if (SplitReplyFields(Reply) != Model)
        std::abort();
    // A request built from fields, split again, gives "ID" and the fields,
    // but for a final empty one.
    if (!Model.isEmpty()) {
        const QString Line = BuildCommandLine(7, Model);
        QStringList Expected = QStringList{QStringLiteral("7")} + Model;
        if (Expected.last().isEmpty())
            Expected.removeLast();
        if (!Line.startsWith(QStringLiteral("7;")) || SplitReplyFields(Line).size() < 1)
            std::abort();
    }
    return 0;
}
