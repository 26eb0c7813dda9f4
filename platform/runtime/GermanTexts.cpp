/*
 * Installs Qt's German catalogue for the application object, which owns the translator; one that
 * fails to load is deleted.
 */
#include "runtime/GermanTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

void LoadGermanQtTexts()
{
    auto *T = new QTranslator(QCoreApplication::instance());
    if (T->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(T);
    else
        delete T;
}
