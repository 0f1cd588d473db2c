#pragma once
// A cpp-httplib stand-in of the commitments web service that fails its uploads on purpose,
// on a loopback port of its own: the look-up finds nothing ("[]"), so the client inserts,
// and the insert (and an update) are answered with the status and body it was given, or,
// when told to hold, not answered at all until it is destroyed (a time-out).
#include <QString>

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace fixture {

class ServicoWebFalho {
public:
    ServicoWebFalho(int status, std::string corpo, bool segura = false);
    ~ServicoWebFalho();
    QString url() const; // "http://127.0.0.1:<port>/", the form of [geral] url
    int envios() const;  // PUTs and POSTs received so far

private:
    std::unique_ptr<httplib::Server> servidor_;
    std::thread thread_;
    int porta_ = 0;
    struct Estado;
    std::shared_ptr<Estado> estado_;
};

} // namespace fixture
