// The error box and the information box.
#pragma once

#include <QString>

#include <exception>

// True for the silent-abort kind, which shows nothing.
bool IsSilentAbort(const std::exception_ptr &Failure);

// Modal error box: the text, the application title, the error icon, OK.
void ShowErrorBox(const QString &Text);

// Modal information box: the text unchanged, the application title, no
// icon, one "OK" button.
void ShowMessage(const QString &Text);
