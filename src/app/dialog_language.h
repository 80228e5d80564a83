// Qt's own dialogs (the folder picker, the web engine's file picker) speak the page's language.
#pragma once

class QCoreApplication;

namespace telvar::app {

// Installs Qt's Russian translations (qtbase) into the application object, whatever the
// system's locale: every text the page shows is Russian, and so must be the dialogs it opens.
// Without the translations installed the dialogs stay in English.
void use_russian_dialogs(QCoreApplication& app);

}  // namespace telvar::app
