// Reply splitting and request building against the literal algorithms: a
// reply splits into the fields the model finds, and a request built from an
// identifier and fields is the identifier's decimal text followed by ";" and
// each field verbatim, so that splitting it again gives the identifier and
// the fields back, but for a final empty one.
#include "client/BrenvoClient.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
    Check(SplitReplyFields(Reply) == Model);

    // The identifier: the first four bytes, so that every sign and length
    // of number is reached.
    std::int32_t ID = 7;
    if (Size >= 4)
        std::memcpy(&ID, Data, 4);
    const QString Line = RequestLine(ID, Model);
    QString Literal = QString::fromStdString(std::to_string(ID));
    for (const QString &Field : Model)
        Literal += u';' + Field;
    Check(Line == Literal);

    QStringList Expected = QStringList{QString::fromStdString(std::to_string(ID))} + Model;
    if (Expected.last().isEmpty())
        Expected.removeLast();
    Check(SplitReplyFields(Line) == Expected);
    return 0;
}
