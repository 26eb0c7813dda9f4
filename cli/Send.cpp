// send: one request line out, its reply printed.
#include "cli/Session.h"

TOutcome RunSend(const TCtlOptions &O, TContext &C)
{
    TOpenClient Client(O, C.Loop, {});
    const QString Reply = Client->SendCommand(O.Raw ? O.RawLine : BuildCommandLine(O.ID, O.Params));
    const QStringList Fields = O.Raw ? SplitReplyFields(Reply) : ReplyFieldsOf(Reply);
    C.Records.Reply(Reply, Fields, O.Fields);
    Client.Close();
    return TOutcome::Success;
}
