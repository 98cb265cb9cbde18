/*
 * Swaps the application's Qt translator for one that fits the current locale, remembering the
 * installed one between calls.
 */
#include "platform/desktop/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

void InstallQtTranslations()
{
    // Turns null when the application, its parent, deletes the translator, so a later call cannot
    // delete it twice.
    static QPointer<QTranslator> installed;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // The old one goes before the load, so a failed load leaves none installed.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto* translator = new QTranslator(application);
    // qtbase holds the texts of Qt's widgets; the catalogue named "qt" would load every module's.
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator)) {
        installed = translator;
    } else {
        delete translator;
    }
}
