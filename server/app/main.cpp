// The data server program: applies its look, shows the service window and runs the
// message loop until the window closes or the program is told to stop (SIGTERM, SIGINT).
#include "ServidorMain.h"

int main(int argc, char** argv)
{
    takeStopSignals();
    return runServidor(argc, argv);
}
