// morlidex-webservice: the reference web service that the client logs in to and keeps
// its commitments on. See docs/webservice.md.
#include <csignal>
#include <iostream>
#include <string>

#include "WebService.h"
#include "WebServiceStore.h"

namespace {

// Used both in the usage text and as serve's port when none is given.
constexpr int kDefaultPort = 8090;

int usage()
{
    std::cerr << "usage:\n"
                 "  morlidex-webservice <db> [address (127.0.0.1)] [port ("
              << kDefaultPort
              << "; 0 = any free)]\n"
                 "  morlidex-webservice adduser <db> <user> <name> <level>   (password: first line of stdin)\n"
                 "  morlidex-webservice setactive <db> <user> <0|1>\n"
                 "  morlidex-webservice addempenhos <db>   (one insert body a line on stdin)\n";
    // Exit status 2 marks a usage error, set apart from 1 for a command that failed.
    return 2;
}

bool parsePort(const std::string& s, int& port)
{
    // At most five digits keeps stoi within int and rules out signs or spaces. "70000" passes here
    // but fails the 65535 bound, and "0" is allowed to ask for any free port.
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(s);
    return port <= 65535;
}

int addUser(int argc, char** argv)
{
    if (argc != 6)
        return usage();
    std::string password;
    if (!std::getline(std::cin, password)) {
        std::cerr << "no password on standard input\n";
        return 1;
    }
    // Drops the carriage return of a CRLF line. An empty password still reaches addUser, which
    // throws, and main reports the error.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    webservice::Store store(argv[2]);
    auto id = store.addUser(argv[3], password, argv[4], argv[5]);
    std::cout << "user " << argv[3] << " added with iduser " << id << "\n";
    return 0;
}

int setActive(int argc, char** argv)
{
    // Only the exact texts "0" and "1" are accepted, so "true" or "01" print the usage.
    if (argc != 5 || (std::string(argv[4]) != "0" && std::string(argv[4]) != "1"))
        return usage();
    webservice::Store store(argv[2]);
    store.setActive(argv[3], std::string(argv[4]) == "1");
    std::cout << "user " << argv[3] << " ativo " << argv[4] << "\n";
    return 0;
}

// Stores the commitments read from standard input, one insert body (as the client POSTs it)
// a line, through the same checks as the insert call; stops at the first one refused.
int addEmpenhos(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    webservice::Store store(argv[2]);
    std::string line;
    int added = 0;
    // n counts every line read, including skipped blank ones, so the reported number matches the
    // input line.
    for (int n = 1; std::getline(std::cin, line); ++n) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // handle applies the insert call's own processing to the line, with no server involved.
        const webservice::Reply r = webservice::handle(store, "POST", "/empenho/", line);
        // Commitments added before the refused line stay stored; only status 201 counts as
        // success.
        if (r.status != 201) {
            std::cerr << "line " << n << " refused (" << r.status << "): " << r.body << "\n";
            return 1;
        }
        ++added;
    }
    std::cout << added << " commitments added\n";
    return 0;
}

int serve(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
        return usage();
    std::string address = argc > 2 ? argv[2] : "127.0.0.1";
    int port = kDefaultPort;
    if (argc > 3 && !parsePort(argv[3], port))
        return usage();

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so blocking here, before Store and
    // WebService exist, leaves sigwait as the only receiver. Otherwise the default action of
    // SIGINT could end the process without stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    webservice::Store store(argv[1]);
    webservice::WebService service(store);
    int bound = service.start(address, port);
    std::cout << "morlidex-webservice listening on http://" << address << ":" << bound << "/" << std::endl;
    int sig = 0;
    // Returns on the first SIGINT or SIGTERM. stop then waits for the serving thread before
    // service and store are destroyed, in that order.
    sigwait(&stopSignals, &sig);
    service.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc < 2)
            return usage();
        const std::string cmd = argv[1];
        if (cmd == "adduser")
            return addUser(argc, argv);
        if (cmd == "setactive")
            return setActive(argc, argv);
        if (cmd == "addempenhos")
            return addEmpenhos(argc, argv);
        if (cmd == "-h" || cmd == "--help")
            return usage();
        // Any other first argument is taken as the database path of the serving form.
        return serve(argc, argv);
    } catch (const std::exception& e) {
        // StoreError and any other std::exception from a command end here with status 1 and the
        // message.
        std::cerr << "morlidex-webservice: " << e.what() << "\n";
        return 1;
    }
}
