// send: one request line out, its reply printed; to several instances
// side by side, each reply as it arrives.
#include "cli/Fleet.h"
#include "cli/Session.h"

TOutcome RunSend(const TCtlOptions &O, TContext &C)
{
    const QString Line = O.Raw ? O.RawLine : BuildCommandLine(O.ID, O.Params);
    return ForEachInstance(O, C, [&](const QString &Host, const TRecordWriter &Records) {
        TOpenClient Client(O, Host, C.Loop, {});
        const QString Reply = Client->SendCommand(Line);
        const QStringList Fields = O.Raw ? SplitReplyFields(Reply) : ReplyFieldsOf(Reply);
        Records.Reply(Reply, Fields, O.Fields);
        Client.Close();
        return TOutcome::Success;
    });
}
