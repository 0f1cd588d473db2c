// The self-update's steps without a window, against the pyftpdlib server and the real
// 7z: the download with its progress signals, the streaming signature check, and what a
// stop in the middle of unpacking leaves in the program folder (an archiver that dies
// half-way through a file, and the client killed with it, as in a power cut).
#include "DataServerFixture.h"
#include "FtpClient.h"
#include "FtpTestServer.h"
#include "PassosAtualizacao.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

using namespace clienttest;

namespace {

const QString executavelAntigo = QStringLiteral("#!/bin/sh\necho antiga\n");

QByteArray le(const QString& caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

void grava(const QString& caminho, const QByteArray& dados, bool executavel = false)
{
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + caminho.toStdString());
    f.write(dados);
    f.close();
    if (executavel)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QByteArray aleatorios(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// The multi-part Ed25519 signature that morlidex-sign makes.
QByteArray assinatura(const QByteArray& dados, const unsigned char* secreta)
{
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(dados.constData()),
                       static_cast<unsigned long long>(dados.size()));
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, secreta);
    return QByteArray(reinterpret_cast<const char*>(sig), sizeof sig);
}

// A program folder (with the old executable and the installation's public key) and an FTP
// update folder "atualizacao/".
struct Cenario {
    ClientFolder pasta;
    QTemporaryDir raiz;
    QTemporaryDir oficina;
    unsigned char publica[crypto_sign_PUBLICKEYBYTES];
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    QByteArray pacote;
    std::unique_ptr<testsupport::FtpTestServer> servidor;
    FtpClient ftp;

    Cenario()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        crypto_sign_keypair(publica, secreta);
        writeText(
            pasta.path() + QStringLiteral("/Morlidex.install.ini"),
            QStringLiteral("[crypt]\nkey=%1\n[atualizacao]\nchave_publica=%2\n")
                .arg(QString::fromLatin1(kCryptKey),
                     QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publica), sizeof publica).toHex())));
        grava(local(QStringLiteral("Morlidex")), executavelAntigo.toUtf8(), true);
        QDir(raiz.path()).mkpath(QStringLiteral("atualizacao"));
        testsupport::FtpTestServer::Options o;
        o.root = raiz.path().toStdString();
        servidor = std::make_unique<testsupport::FtpTestServer>(o);
        ftp.setHost("127.0.0.1");
        ftp.setPort(servidor->port());
        ftp.setUsername(o.user);
        ftp.setPassword(o.password);
        ftp.connect();
    }
    QString pastaComBarra() const { return pasta.path() + QLatin1Char('/'); }
    QString local(const QString& nome) const { return pastaComBarra() + nome; }
    QString remoto(const QString& nome) const { return raiz.filePath(QStringLiteral("atualizacao/") + nome); }

    // Any bytes as the archive, with the signature of `assinado` (the archive itself unless told).
    void publicaBytes(const QByteArray& bytes, const QByteArray* assinado = nullptr)
    {
        pacote = bytes;
        grava(remoto(QStringLiteral("Morlidex.rar")), pacote);
        grava(remoto(QStringLiteral("Morlidex.rar.sig")), assinatura(assinado ? *assinado : pacote, secreta));
    }
    // A real 7z archive of `arquivos` (name, content; "Morlidex" executable), signed.
    void publica7z(const QList<QPair<QString, QByteArray>>& arquivos)
    {
        QDir conteudo(oficina.filePath(QStringLiteral("conteudo")));
        conteudo.removeRecursively();
        conteudo.mkpath(QStringLiteral("."));
        for (const auto& [nome, dados] : arquivos)
            grava(conteudo.filePath(nome), dados, nome == QLatin1String("Morlidex"));
        const QString pacoteLocal = oficina.filePath(QStringLiteral("Morlidex.rar"));
        QFile::remove(pacoteLocal);
        QProcess zip;
        zip.setWorkingDirectory(conteudo.path());
        zip.start(QStringLiteral("7z"),
                  {QStringLiteral("a"), QStringLiteral("-t7z"), pacoteLocal, QStringLiteral(".")});
        if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
            throw std::runtime_error("7z a failed");
        publicaBytes(le(pacoteLocal));
    }
};

// A "7z" first in the search path that runs the real one with a file size limit, so that
// it dies in the middle of the first file above 64 KB; with `matarCliente` it then kills
// the program that started it.
struct ArquivadorInterrompido {
    QTemporaryDir pasta;
    explicit ArquivadorInterrompido(bool matarCliente)
    {
        grava(pasta.filePath(QStringLiteral("7z")),
              QByteArray("#!/bin/bash\nulimit -f 64\n/usr/bin/7z \"$@\"\n") +
                  (matarCliente ? QByteArray("kill -9 $PPID\n") : QByteArray()) + "exit 2\n",
              true);
    }
    QString path() const { return pasta.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"); }
};

// The new version's files: an executable well above 64 KB (a script that ends before its
// padding), a text and some data.
QList<QPair<QString, QByteArray>> versaoNova()
{
    return {
        {QStringLiteral("Morlidex"), QByteArray("#!/bin/sh\necho nova\nexit 0\n#") + aleatorios(300 * 1024).toHex()},
        {QStringLiteral("LEIA-ME.txt"), QByteArray("versão nova\n")},
        {QStringLiteral("dados.bin"), aleatorios(2000)}};
}

// The folder holds the old executable, complete and runnable, and nothing of the archive.
void confereIntacta(const Cenario& c)
{
    QCOMPARE(le(c.local(QStringLiteral("Morlidex"))), executavelAntigo.toUtf8());
    QVERIFY(QFileInfo(c.local(QStringLiteral("Morlidex"))).isExecutable());
    QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("LEIA-ME.txt"))));
    QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("dados.bin"))));
}

} // namespace

class TestPassosAtualizacao : public QObject {
    Q_OBJECT
private slots:
    void baixaEVerificaContandoOProgresso()
    {
        Cenario c;
        c.publicaBytes(QByteArray(300 * 1024, 'x'));
        PassosAtualizacao passos(c.ftp, c.pastaComBarra(), QStringLiteral("atualizacao/"));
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
        // Downloaded into the work folder, not among the program's files.
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex.rar"))));
        QVERIFY(QFileInfo::exists(c.local(QStringLiteral("Morlidex_Atualizacao/Morlidex.rar"))));
    }

    void assinaturasRecusadas_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("mensagem");
        const QString p = QStringLiteral("A atualização foi recusada na verificação: ");
        const QString avisar =
            QStringLiteral(" Avise o administrador do sistema; o programa instalado continua o mesmo.");
        QTest::newRow("outro conteudo")
            << "outro"
            << p +
                   "o arquivo Morlidex.rar não confere com a assinatura Morlidex.rar.sig: ele foi "
                   "alterado ou não foi publicado pelo administrador." +
                   avisar;
        // A signature of the whole archive in one piece (the format before the multi-part one).
        QTest::newRow("assinatura de uma parte so")
            << "simples"
            << p +
                   "o arquivo Morlidex.rar não confere com a assinatura Morlidex.rar.sig: ele foi "
                   "alterado ou não foi publicado pelo administrador." +
                   avisar;
        QTest::newRow("assinatura curta")
            << "curta" << p + "a assinatura Morlidex.rar.sig está danificada (63 bytes em vez de 64)." + avisar;
    }
    void assinaturasRecusadas()
    {
        QFETCH(QString, caso);
        QFETCH(QString, mensagem);
        Cenario c;
        const QByteArray pacote(2048, 'x');
        const QByteArray outro("outro conteúdo");
        c.publicaBytes(pacote, caso == QLatin1String("outro") ? &outro : nullptr);
        if (caso == QLatin1String("simples")) {
            unsigned char sig[crypto_sign_BYTES];
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(pacote.constData()),
                                 static_cast<unsigned long long>(pacote.size()), c.secreta);
            grava(c.remoto(QStringLiteral("Morlidex.rar.sig")),
                  QByteArray(reinterpret_cast<const char*>(sig), sizeof sig));
        } else if (caso == QLatin1String("curta")) {
            grava(c.remoto(QStringLiteral("Morlidex.rar.sig")),
                  le(c.remoto(QStringLiteral("Morlidex.rar.sig"))).left(63));
        }
        PassosAtualizacao passos(c.ftp, c.pastaComBarra(), QStringLiteral("atualizacao/"));
        QVERIFY(passos.baixar().ok);
        const PassosAtualizacao::Resultado r = passos.verificar();
        QVERIFY(!r.ok);
        QCOMPARE(r.mensagem, mensagem);
        // Nothing of the refused archive stays, not even in the work folder.
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Atualizacao"))));
        confereIntacta(c);
    }

    void pacoteAusenteDizQueNaoBaixou()
    {
        Cenario c;
        PassosAtualizacao passos(c.ftp, c.pastaComBarra(), QStringLiteral("atualizacao/"));
        const PassosAtualizacao::Resultado r = passos.baixar();
        QVERIFY(!r.ok);
        // What failed and what to do first, the FTP client's own text after it.
        QVERIFY2(r.mensagem.startsWith(QStringLiteral("Erro ao baixar a atualização: o arquivo Morlidex.rar não pôde "
                                                      "ser transferido por completo do servidor de "
                                                      "atualização. Abra o sistema de novo mais tarde; se o erro "
                                                      "continuar, avise o administrador do sistema.\n\n"
                                                      "Detalhe técnico: ")),
                 qPrintable(r.mensagem));
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex.rar"))));
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Atualizacao"))));
    }

    // The archiver dies in the middle of the new executable: the message says so, and the
    // folder keeps the old executable and nothing of the archive.
    void arquivadorInterrompido()
    {
        Cenario c;
        c.publica7z(versaoNova());
        ArquivadorInterrompido zip(false);
        const QByteArray pathAntes = qgetenv("PATH");
        qputenv("PATH", zip.path().toLocal8Bit());
        PassosAtualizacao passos(c.ftp, c.pastaComBarra(), QStringLiteral("atualizacao/"));
        QVERIFY(passos.baixar().ok);
        const PassosAtualizacao::Resultado verificado = passos.verificar();
        QVERIFY2(verificado.ok, qPrintable(verificado.mensagem));
        const PassosAtualizacao::Resultado r = passos.descompactar();
        qputenv("PATH", pathAntes);
        QVERIFY(!r.ok);
        QVERIFY2(r.mensagem.startsWith(QStringLiteral("Erro ao descompactar a atualização: o 7-Zip ")),
                 qPrintable(r.mensagem));
        confereIntacta(c);
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Backup"))));
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Atualizacao"))));
    }

    // A release that brings the installation's own files is refused before anything moves:
    // the workstation keeps its settings and its program.
    void arquivosDaEstacaoRecusados_data()
    {
        QTest::addColumn<QStringList>("trazidos");
        QTest::addColumn<QString>("lista");
        QTest::newRow("Config.ini") << QStringList{QStringLiteral("Config.ini")} << QStringLiteral("Config.ini");
        QTest::newRow("chave e versao, outra caixa")
            << QStringList{QStringLiteral("VersaoLocal.ini"), QStringLiteral("morlidex.install.ini")}
            << QStringLiteral("morlidex.install.ini, VersaoLocal.ini");
        QTest::newRow("nomes da propria atualizacao")
            << QStringList{QStringLiteral("Morlidex_Backup"), QStringLiteral("Morlidex_Atualizacao")}
            << QStringLiteral("Morlidex_Atualizacao, Morlidex_Backup");
    }
    void arquivosDaEstacaoRecusados()
    {
        QFETCH(QStringList, trazidos);
        QFETCH(QString, lista);
        Cenario c;
        const QByteArray configuracao("[geral]\nurl=http://127.0.0.1:8090/\n");
        grava(c.local(QStringLiteral("Config.ini")), configuracao);
        grava(c.local(QStringLiteral("VersaoLocal.ini")), "[versao]\nnumero=1.0.0\n");
        const QByteArray instalacao = le(c.local(QStringLiteral("Morlidex.install.ini")));
        auto arquivos = versaoNova();
        for (const QString& nome : trazidos)
            arquivos.append({nome, QByteArray("do publicador\n")});
        c.publica7z(arquivos);
        PassosAtualizacao passos(c.ftp, c.pastaComBarra(), QStringLiteral("atualizacao/"));
        QVERIFY(passos.baixar().ok);
        QVERIFY(passos.verificar().ok);
        const PassosAtualizacao::Resultado r = passos.descompactar();
        QVERIFY(!r.ok);
        QCOMPARE(r.mensagem,
                 QStringLiteral("Erro ao descompactar a atualização: o arquivo Morlidex.rar traz arquivos "
                                "que pertencem a esta estação e que uma atualização não pode substituir: ") +
                     lista +
                     QStringLiteral(". Nada foi instalado. Avise o administrador do sistema; o programa "
                                    "instalado continua o mesmo."));
        confereIntacta(c);
        QCOMPARE(le(c.local(QStringLiteral("Config.ini"))), configuracao);
        QCOMPARE(le(c.local(QStringLiteral("VersaoLocal.ini"))), QByteArray("[versao]\nnumero=1.0.0\n"));
        QCOMPARE(le(c.local(QStringLiteral("Morlidex.install.ini"))), instalacao);
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("morlidex.install.ini"))));
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Backup"))));
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Atualizacao"))));
    }

    // The client killed while 7-Zip unpacks (here by the archiver itself, once it died
    // half-way through the new executable): the folder still runs the old program, and
    // the next update installs over what was left.
    void clienteMortoNoMeioDaExtracao()
    {
        Cenario c;
        const auto nova = versaoNova();
        c.publica7z(nova);
        ArquivadorInterrompido zip(true);
        QProcess filho;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), zip.path());
        filho.setProcessEnvironment(env);
        filho.setProcessChannelMode(QProcess::ForwardedChannels);
        filho.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--atualizar"), c.pastaComBarra(), QString::number(c.servidor->port()),
                     QString::fromStdString(c.servidor->options().user),
                     QString::fromStdString(c.servidor->options().password)});
        QVERIFY2(filho.waitForFinished(120000), "the client did not end");
        QCOMPARE(filho.exitStatus(), QProcess::CrashExit); // killed, not ended by itself
        confereIntacta(c);
        QVERIFY(!PassosAtualizacao::restaurarExecutavel(c.pastaComBarra()));

        PassosAtualizacao passos(c.ftp, c.pastaComBarra(), QStringLiteral("atualizacao/"));
        QVERIFY(passos.baixar().ok);
        QVERIFY(passos.verificar().ok);
        const PassosAtualizacao::Resultado r = passos.descompactar();
        QVERIFY2(r.ok, qPrintable(r.mensagem));
        QCOMPARE(le(c.local(QStringLiteral("Morlidex"))), nova.at(0).second);
        QVERIFY(QFileInfo(c.local(QStringLiteral("Morlidex"))).isExecutable());
        QCOMPARE(le(c.local(QStringLiteral("Morlidex_Backup"))), executavelAntigo.toUtf8());
        QCOMPARE(le(c.local(QStringLiteral("LEIA-ME.txt"))), QByteArray("versão nova\n"));
        // The archive and the staging folder are gone.
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex_Atualizacao"))));
        QVERIFY(!QFileInfo::exists(c.local(QStringLiteral("Morlidex.rar"))));
    }

    // A start that finds the backup but no executable puts the backup back; with both, or
    // with neither, nothing changes.
    void inicioDevolveOBackup_data()
    {
        QTest::addColumn<bool>("comExecutavel");
        QTest::addColumn<bool>("comBackup");
        QTest::addColumn<bool>("devolvido");
        QTest::addColumn<QByteArray>("executavel");
        QTest::newRow("so o backup") << false << true << true << QByteArray("backup");
        QTest::newRow("os dois") << true << true << false << QByteArray("atual");
        QTest::newRow("nenhum") << false << false << false << QByteArray("<ausente>");
    }
    void inicioDevolveOBackup()
    {
        QFETCH(bool, comExecutavel);
        QFETCH(bool, comBackup);
        QFETCH(bool, devolvido);
        QFETCH(QByteArray, executavel);
        QTemporaryDir d;
        const QString pasta = d.path() + QLatin1Char('/');
        if (comExecutavel)
            grava(pasta + QStringLiteral("Morlidex"), "atual", true);
        if (comBackup)
            grava(pasta + QStringLiteral("Morlidex_Backup"), "backup", true);
        QCOMPARE(PassosAtualizacao::restaurarExecutavel(pasta), devolvido);
        QCOMPARE(le(pasta + QStringLiteral("Morlidex")), executavel);
        if (devolvido)
            QVERIFY(QFileInfo(pasta + QStringLiteral("Morlidex")).isExecutable());
    }
};

// As a child process: the client's update steps on a program folder, until the archiver
// kills it.
static int atualizar(const QStringList& a)
{
    setProgramFolder(a.at(0));
    FtpClient ftp;
    ftp.setHost("127.0.0.1");
    ftp.setPort(a.at(1).toInt());
    ftp.setUsername(a.at(2).toStdString());
    ftp.setPassword(a.at(3).toStdString());
    ftp.connect();
    PassosAtualizacao passos(ftp, a.at(0), QStringLiteral("atualizacao/"));
    if (!passos.baixar().ok || !passos.verificar().ok)
        return 3;
    passos.descompactar();
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args.at(1) == QLatin1String("--atualizar"))
        return atualizar(args.mid(2));
    TestPassosAtualizacao t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_passos_atualizacao.moc"
