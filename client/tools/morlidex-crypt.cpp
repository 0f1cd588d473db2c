// Enciphers values for Config.ini (servidor/user, servidor/pass, ftp/username,
// ftp/password) with the installation's Crypt key, for the installer; the client itself
// only deciphers.
//
//   morlidex-crypt [--settings FILE] [VALUE...]
//   morlidex-crypt --gerar-chave
//
// Each VALUE is enciphered and printed on a line of its own. Without VALUE the values are
// read from the standard input, one a line, so that a password need not stand on a
// command line. The key is [crypt] key of FILE, by default Morlidex.install.ini beside
// this program (which is installed beside Morlidex). --gerar-chave prints a fresh random
// key of 40 capital letters for a new installation's [crypt] key.
#include "ClientSettings.h"
#include "uFuncoes.h"

#include <QRandomGenerator>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "uso: morlidex-crypt [--settings ARQUIVO] [VALOR...]\n"
                 "      morlidex-crypt --gerar-chave\n"
                 "  Cifra cada VALOR (ou cada linha da entrada padrão) com a chave [crypt] key\n"
                 "  de ARQUIVO (padrão: Morlidex.install.ini ao lado deste programa).\n"
                 "  --gerar-chave mostra uma chave nova de 40 letras maiúsculas.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QString settingsPath;
    std::vector<QString> values;
    bool fromArgs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--settings") {
            if (++i == argc)
                return usage();
            settingsPath = QString::fromLocal8Bit(argv[i]);
        } else if (a == "--gerar-chave" && argc == 2) {
            std::string key;
            for (int k = 0; k < 40; ++k)
                key += char('A' + QRandomGenerator::system()->bounded(26));
            std::cout << key << '\n';
            return 0;
        } else if (a == "-h" || a == "--help") {
            return usage();
        } else if (a == "--") {
            for (++i; i < argc; ++i)
                values.push_back(QString::fromLocal8Bit(argv[i]));
            fromArgs = true;
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            values.push_back(QString::fromLocal8Bit(argv[i]));
            fromArgs = true;
        }
    }
    if (!fromArgs) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            values.push_back(QString::fromUtf8(line));
        }
    }

    try {
        const InstallSettings settings = settingsPath.isEmpty() ? InstallSettings() : InstallSettings(settingsPath);
        const QString key = settings.cryptKey();
        for (const QString& value : values) {
            const QString enciphered = Crypt(QStringLiteral("C"), value, key);
            // Only characters with codes 1 to 254 survive the cipher: refuse the others
            // rather than hand the installer a value the client cannot read back.
            if (Crypt(QStringLiteral("D"), enciphered, key) != value) {
                std::cerr << "morlidex-crypt: o valor contém caracteres que a cifra não preserva "
                             "(use apenas caracteres de código 1 a 254)\n";
                return 1;
            }
            std::cout << enciphered.toStdString() << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << "morlidex-crypt: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
