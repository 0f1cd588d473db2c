#pragma once
// Peers of the main window's tests that the client data tests' fixture
// (tests/client_dm/DataServerFixture.h: the data server over an SQLite file, the client's
// program folder) does not have, each on a loopback port of its own:
//  - ServidorFtp: the pyftpdlib harness serving one folder to one account;
//  - ServicoCnpj: a cpp-httplib stand-in of the public CNPJ look-up.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace fixture {

class ServidorFtp {
public:
    static constexpr const char* Usuario = "atualiza";
    static constexpr const char* Senha = "ftp-s3nha";

    ServidorFtp();
    ~ServidorFtp();
    int porta() const { return porta_; }
    QString raiz() const;

private:
    QTemporaryDir dir_;
    QProcess processo_;
    int porta_ = 0;
};

class ServicoCnpj {
public:
    // respostas: the 14 digits -> the JSON body answered with status 200; any other CNPJ
    // gets 404 with {"message": "CNPJ não encontrado"}.
    explicit ServicoCnpj(std::map<std::string, std::string> respostas);
    ~ServicoCnpj();
    QString url() const;  // scheme, host and port
    int pedidos() const;  // requests received so far
    std::string ultimoAccept() const;

private:
    std::unique_ptr<httplib::Server> servidor_;
    std::thread thread_;
    int porta_ = 0;
    struct Estado;
    std::shared_ptr<Estado> estado_;
};

} // namespace fixture
