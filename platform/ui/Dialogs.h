// The error box and the information box.
#pragma once

#include <QString>

#include <exception>

// The error box text for a failure: the message (the innermost inner one's
// when that is not empty), with "." appended when the text is not empty and
// its last character's code is above that of ".".
QString ErrorBoxText(const std::exception_ptr &Failure);

// The full-stop rule alone.
QString WithFullStop(const QString &Text);

// True for the silent-abort kind, which shows nothing.
bool IsSilentAbort(const std::exception_ptr &Failure);

// Modal error box: the text, the application title, the error icon, OK.
void ShowErrorBox(const QString &Text);

// Modal information box: the text unchanged, the application title, no
// icon, one "OK" button.
void ShowMessage(const QString &Text);
