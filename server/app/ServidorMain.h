#pragma once
// The data server program's start and end, shared by Servidor and by the tests that run it
// as a process of its own.
#include <QString>

#include <functional>

class QApplication;
class TfrmServidor;

// The program's look: its window style and palette, and the Tahoma its window is laid out in.
void applyWindowStyle(QApplication& app);

// Blocks SIGTERM and SIGINT in the calling thread, so that every thread started after it
// (Qt's, the service's, the Firebird client library's) inherits the block, and waits for
// them on a thread of its own: either one closes the window, which stops the service and
// ends the program with exit code 0. Call first thing in main(), before any thread exists.
void takeStopSignals();

// Applies the window style, shows the service window and runs the message loop until the
// window closes; answers the program's exit code. settingsPath: empty for the file beside
// the executable. shown: called once the window shows (tests press its button there).
int runServidor(int& argc, char** argv, const QString& settingsPath = {},
                const std::function<void(TfrmServidor&)>& shown = {});
