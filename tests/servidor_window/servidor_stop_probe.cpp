// Servidor as a process of its own for the stop-signal test: the program's own start, with
// the service started on a free loopback port instead of by a press of the button (whose
// port comes from the settings). Prints "port <n>" once it serves, or "error <text>".
#include "ServidorMain.h"
#include "UServidor.h"

#include <cstdio>

int main(int argc, char** argv)
{
    takeStopSignals();
    if (argc < 2) {
        std::fprintf(stderr, "usage: servidor_stop_probe <settings file>\n");
        return 2;
    }
    const QString settings = QString::fromLocal8Bit(argv[1]);
    return runServidor(argc, argv, settings, [](TfrmServidor& window) {
        try {
            auto config = window.configService();
            config.port = 0;
            config.bindAddress = "127.0.0.1";
            window.service().start(config);
            std::printf("port %d\n", window.service().port());
        } catch (const std::exception& e) {
            std::printf("error %s\n", e.what());
        }
        std::fflush(stdout);
    });
}
