#pragma once

// Qt's own texts (the file dialog, the message box's buttons, the standard edit menu) in the
// user's language.

// Loads Qt's translations for the locale (QLocale(), the system's unless a default was set) from
// the folder where Qt's translations are installed, in place of those loaded before. None load for
// a locale without them, or where the translations are not installed: Qt's English texts stay.
// Main thread, once the Qt application object exists; cannot fail.
void InstallQtTranslations();
