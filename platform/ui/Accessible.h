// How our own controls present themselves on the accessibility bus: the
// event list as read-only multi-line text with caret and selection, a label
// as static text named by what it shows.
#pragma once

// Installs the interfaces once; called by the controls' constructors.
void InstallAccessibleInterfaces();
