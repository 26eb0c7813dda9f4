// brenvoctl's shell: interactive (prompt, line editing, events above the
// typed line) when standard input and output are terminals, otherwise one
// request per input line with replies and events written in arrival order.
#pragma once

#include <QString>

// The request line for a line typed in the shell: "!" and a line sent as it
// stands, or "ID;params" with ID converted by the integer rules. Raises
// EConvertError for an ID that is no integer.
QString ShellRequestLine(const QString &Typed, bool &Structured);
