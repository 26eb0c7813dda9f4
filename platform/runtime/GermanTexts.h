// Qt's own texts (its boxes' buttons, its errors' words) in German, whatever
// the system language: the window and brenvoctl alike.
#pragma once

// Once a QCoreApplication exists; without Debian's translations nothing
// changes.
void LoadGermanQtTexts();
