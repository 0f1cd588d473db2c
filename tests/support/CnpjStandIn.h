#pragma once
// A cpp-httplib stand-in of the public CNPJ look-up on a loopback port of its own (port 0,
// read back), for the client's tests.
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace fixture {

class ServicoCnpj {
public:
    // respostas: the 14 digits -> the JSON body answered with status 200; any other CNPJ
    // gets 404 with {"message": "CNPJ não encontrado"}.
    explicit ServicoCnpj(std::map<std::string, std::string> respostas);
    ~ServicoCnpj();
    QString url() const; // scheme, host and port
    int pedidos() const; // requests received so far
    std::string ultimoAccept() const;

private:
    std::unique_ptr<httplib::Server> servidor_;
    std::thread thread_;
    int porta_ = 0;
    struct Estado;
    std::shared_ptr<Estado> estado_;
};

} // namespace fixture
