// The self-update's steps without a window, against the pyftpdlib server: the download
// with its progress signals, the signature check, and the texts of failed steps.
#include "DataServerFixture.h"
#include "FtpClient.h"
#include "FtpTestServer.h"
#include "PassosAtualizacao.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

using namespace clienttest;

namespace {

// A program folder whose installation settings hold the public key of a fresh key pair,
// and an FTP update folder "atualizacao/" with an archive of `kb` kilobytes.
struct Cenario {
    ClientFolder pasta;
    QTemporaryDir raiz;
    unsigned char publica[crypto_sign_PUBLICKEYBYTES];
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    QByteArray pacote;
    std::unique_ptr<testsupport::FtpTestServer> servidor;
    FtpClient ftp;

    explicit Cenario(int kb)
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        crypto_sign_keypair(publica, secreta);
        writeText(pasta.path() + QStringLiteral("/Morlidex.install.ini"),
                  QStringLiteral("[crypt]\nkey=%1\n[atualizacao]\nchave_publica=%2\n")
                      .arg(QString::fromLatin1(kCryptKey),
                           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publica), sizeof publica).toHex())));
        QDir(raiz.path()).mkpath(QStringLiteral("atualizacao"));
        pacote = QByteArray(kb * 1024, 'x');
        publicaAssinandoCom(pacote);
        testsupport::FtpTestServer::Options o;
        o.root = raiz.path().toStdString();
        servidor = std::make_unique<testsupport::FtpTestServer>(o);
        ftp.setHost("127.0.0.1");
        ftp.setPort(servidor->port());
        ftp.setUsername(o.user);
        ftp.setPassword(o.password);
        ftp.connect();
    }
    // The archive on the server with a signature of `assinado` (the archive itself unless told).
    void publicaAssinandoCom(const QByteArray& assinado)
    {
        QFile f(raiz.filePath(QStringLiteral("atualizacao/Morlidex.rar")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pacote);
        f.close();
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(assinado.constData()),
                             static_cast<unsigned long long>(assinado.size()), secreta);
        QFile s(raiz.filePath(QStringLiteral("atualizacao/Morlidex.rar.sig")));
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(reinterpret_cast<const char*>(sig), sizeof sig);
    }
};

} // namespace

class TestPassosAtualizacao : public QObject {
    Q_OBJECT
private slots:
    void baixaEVerificaContandoOProgresso()
    {
        Cenario c(300);
        PassosAtualizacao passos(c.ftp, c.pasta.path() + QLatin1Char('/'), QStringLiteral("atualizacao/"));
        QSignalSpy tamanho(&passos, &PassosAtualizacao::tamanhoConhecido);
        QSignalSpy inicio(&passos, &PassosAtualizacao::downloadIniciado);
        QSignalSpy progresso(&passos, &PassosAtualizacao::downloadProgresso);
        const PassosAtualizacao::Resultado baixado = passos.baixar();
        QVERIFY2(baixado.ok, qPrintable(baixado.mensagem));
        QCOMPARE(tamanho.count(), 1);
        QCOMPARE(tamanho.at(0).at(0).toInt(), 307200);
        QCOMPARE(passos.tamanhoTotal(), 307200);
        QCOMPARE(inicio.count(), 1);
        QCOMPARE(inicio.at(0).at(0).toInt(), 300);
        QVERIFY(!progresso.isEmpty());
        QCOMPARE(progresso.last().at(0).toInt(), 300);
        QCOMPARE(progresso.last().at(1).toLongLong(), 100);
        const PassosAtualizacao::Resultado verificado = passos.verificar();
        QVERIFY2(verificado.ok, qPrintable(verificado.mensagem));
    }

    void assinaturaDeOutroConteudoERecusada()
    {
        Cenario c(2);
        c.publicaAssinandoCom(QByteArray("outro conteúdo"));
        PassosAtualizacao passos(c.ftp, c.pasta.path() + QLatin1Char('/'), QStringLiteral("atualizacao/"));
        QVERIFY(passos.baixar().ok);
        const PassosAtualizacao::Resultado r = passos.verificar();
        QVERIFY(!r.ok);
        QCOMPARE(r.mensagem,
                 QStringLiteral("A atualização foi recusada na verificação: a assinatura de Morlidex.rar não confere."));
    }

    void pacoteAusenteDizQueNaoBaixou()
    {
        Cenario c(1);
        QVERIFY(QFile::remove(c.raiz.filePath(QStringLiteral("atualizacao/Morlidex.rar"))));
        PassosAtualizacao passos(c.ftp, c.pasta.path() + QLatin1Char('/'), QStringLiteral("atualizacao/"));
        const PassosAtualizacao::Resultado r = passos.baixar();
        QVERIFY(!r.ok);
        QVERIFY2(r.mensagem.startsWith(QStringLiteral("Erro ao baixar a atualização: ")), qPrintable(r.mensagem));
        QVERIFY(!QFile::exists(c.pasta.path() + QStringLiteral("/Morlidex.rar")));
    }
};

QTEST_GUILESS_MAIN(TestPassosAtualizacao)
#include "test_passos_atualizacao.moc"
