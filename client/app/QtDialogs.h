#pragma once
// The dialog service of the program: QMessageBox over the active window. The application
// object installs it when no other service is installed.
#include "Dialogs.h"

namespace Dialogs {

class QtService : public Service {
public:
    void show(Kind kind, Icon icon, const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
};

} // namespace Dialogs
