// The self-update's download and signature check of a 16 MB and of a 512 MB archive,
// one after the other in one process, over the pyftpdlib server on loopback: the peak
// resident memory after each, and the time. The check reads the archive in blocks, so
// the larger archive must leave the peak where the smaller one left it (target: it grows
// by less than a twentieth of the archive's growth; reading the archive whole would add
// all of it).
#include "BenchCommon.h"

#include "FtpClient.h"
#include "FtpTestServer.h"
#include "PassosAtualizacao.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sodium.h>
#include <sys/resource.h>

#include <fstream>

namespace {

double picoMb()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return double(uso.ru_maxrss) / 1024.0;
}

// An archive of `mb` megabytes of pseudo-random bytes and its multi-part signature.
void publica(const std::filesystem::path& pasta, int mb, const unsigned char* secreta)
{
    std::ofstream out(pasta / "Morlidex.rar", std::ios::binary | std::ios::trunc);
    crypto_sign_state st;
    crypto_sign_init(&st);
    std::vector<unsigned char> bloco(1 << 20);
    for (int i = 0; i < mb; ++i) {
        randombytes_buf(bloco.data(), bloco.size());
        out.write(reinterpret_cast<const char*>(bloco.data()), std::streamsize(bloco.size()));
        crypto_sign_update(&st, bloco.data(), bloco.size());
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, secreta);
    std::ofstream(pasta / "Morlidex.rar.sig", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sig), sizeof sig);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        bench::die("libsodium");
    unsigned char publica_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publica_, secreta);

    bench::TempDir raiz("morlidex-bench-update");
    const auto servido = raiz.path() / "ftp";
    const auto atualizacao = servido / "atualizacao";
    const auto programa = raiz.path() / "programa";
    std::filesystem::create_directories(atualizacao);
    std::filesystem::create_directories(programa);
    std::ofstream(programa / "Morlidex.install.ini")
        << "[atualizacao]\nchave_publica="
        << QByteArray(reinterpret_cast<const char*>(publica_), sizeof publica_).toHex().toStdString() << "\n";

    testsupport::FtpTestServer::Options o;
    o.root = servido;
    testsupport::FtpTestServer servidor(o);
    FtpClient ftp;
    ftp.setHost("127.0.0.1");
    ftp.setPort(servidor.port());
    ftp.setUsername(o.user);
    ftp.setPassword(o.password);
    ftp.connect();

    struct Medida {
        double pico = 0, ms = 0;
    };
    const auto mede = [&](int mb) {
        publica(atualizacao, mb, secreta);
        PassosAtualizacao passos(ftp, QString::fromStdString(programa.string()) + QLatin1Char('/'),
                                 QStringLiteral("atualizacao/"));
        Medida m;
        m.ms = bench::msOf([&] {
            const auto baixado = passos.baixar();
            if (!baixado.ok)
                bench::die(baixado.mensagem.toStdString());
            const auto verificado = passos.verificar();
            if (!verificado.ok)
                bench::die(verificado.mensagem.toStdString());
        });
        m.pico = picoMb();
        QDir(QString::fromStdString((programa / "Morlidex_Atualizacao").string())).removeRecursively();
        return m;
    };
    const int pequeno = 16, grande = 512;
    const Medida a = mede(pequeno);
    const Medida b = mede(grande);

    std::printf("self-update: download and signature check over FTP on loopback\n");
    std::printf("  %4d MB archive: %8.0f ms, peak resident memory %7.1f MB\n", pequeno, a.ms, a.pico);
    std::printf("  %4d MB archive: %8.0f ms, peak resident memory %7.1f MB\n", grande, b.ms, b.pico);
    bench::printHeader("peak growth", "archive growth");
    bench::printRow(
        {"peak memory growth, 16 MB -> 512 MB", b.pico - a.pico, double(grande - pequeno), "MB", 0.05, true});
    return 0;
}
