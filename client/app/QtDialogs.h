#pragma once
// The dialog service of the program: QMessageBox over the active window. The application
// object installs it when no other service is installed.
#include "Dialogs.h"

namespace Dialogs {

class QtService : public Service {
public:
    void show(Kind kind, Icon icon, const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
    // The box is window-modal over the active window and deletes itself when closed; while
    // one with the same text is open, no second one opens.
    void showWithoutWaiting(Kind kind, Icon icon, const QString& caption, const QString& text) override;
    void closeWithoutWaiting(const QString& text) override;
};

} // namespace Dialogs
