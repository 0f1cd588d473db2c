// The self-update against real peers: the pyftpdlib server holding the update folder,
// archives made and unpacked by the real 7z, signatures made by morlidex-sign, the main
// window under the offscreen platform and the scripted dialog service.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "FtpClient.h"
#include "FtpTestServer.h"
#include "MorlidexApplication.h"
#include "PastaSomenteLeitura.h"
#include "QtDialogs.h"
#include "UAtualizacao.h"
#include "UDM.h"
#include "UMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sodium.h>

#include <functional>
#include <memory>

using namespace clienttest;

namespace {

// The one message a finished update shows; the tests that expect success compare the whole list of
// dialogs against this single text, so any extra notice fails them.
const QString msgSucesso = QStringLiteral("O sistema foi atualizado com sucesso!");
// The three prefixes below tell apart the failing step (download, signature check, unpacking); the
// tests check only the start of a message so they can also cover the technical detail that follows
// it.
const QString prefixoDownload = QStringLiteral("Erro ao baixar a atualização: ");
const QString prefixoVerificacao = QStringLiteral("A atualização foi recusada na verificação: ");
const QString prefixoDescompactar = QStringLiteral("Erro ao descompactar a atualização: ");
// The script installed as the current program before each test; after a refused update the program
// file must still match it byte for byte.
const QString executavelAntigo = QStringLiteral("#!/bin/sh\necho antiga\n");
// Started by a real restart, the new program leaves a mark in its folder.
const QString executavelNovo = QStringLiteral("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/reiniciado\"\n");

// Returns the file's contents as UTF-8, or "<ausente>" when it cannot be opened, so a missing file
// fails a comparison with a readable value instead of matching an empty expectation.
QString leTexto(const QString& caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<ausente>");
    return QString::fromUtf8(f.readAll());
}

// Throws instead of failing quietly, so a setup step that could not write stops the test; Qt Test
// reports an escaping exception as a failure.
void gravaBytes(const QString& caminho, const QByteArray& dados)
{
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + caminho.toStdString());
    f.write(dados);
}

// Runs a program to its end; its output when it fails.
QString roda(const QString& programa, const QStringList& args, const QString& pasta = {}, QString* saida = nullptr)
{
    // The two channels are merged so that the text returned on failure carries the program's error
    // output as well as its normal output.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!pasta.isEmpty())
        p.setWorkingDirectory(pasta);
    p.start(programa, args);
    // Waits with no time limit. A program that cannot be started or never finishes gives its error
    // string here, and `saida` is left unset in that case.
    if (!p.waitForFinished(-1))
        return programa + QStringLiteral(": ") + p.errorString();
    const QString out = QString::fromUtf8(p.readAll());
    // The output reaches the caller even when the program then fails, because key generation
    // prints the public key that callers need.
    if (saida)
        *saida = out;
    // An empty return means success; callers test isEmpty() and throw or fail on anything else.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return programa + QStringLiteral(" falhou: ") + out;
    return {};
}

// An installation in a temporary program folder, its update folder on the FTP server and
// the publisher's signing key.
struct Instalacao {
    // The program folder the update works in; `local` builds its paths.
    ClientFolder pasta;
    QTemporaryDir raiz;    // served by the FTP server
    QTemporaryDir oficina; // the publisher's desk: secret key and archive contents
    // The hex text printed by key generation; it goes into the install settings unless the
    // constructor is told to leave it out.
    QString chavePublica;
    std::unique_ptr<testsupport::FtpTestServer> ftp;

    // The order matters: the key pair comes first because the install file needs the public key,
    // and the FTP server starts before the config is written because the config carries its port
    // and password.
    explicit Instalacao(testsupport::FtpTestServer::Options opcoes = {}, bool comChavePublica = true)
    {
        QDir(raiz.path()).mkpath(QStringLiteral("atualizacao"));
        QString saida;
        const QString erro =
            roda(QStringLiteral(MORLIDEX_SIGN),
                 {QStringLiteral("--gerar-chaves"), oficina.filePath(QStringLiteral("secreta"))}, {}, &saida);
        if (!erro.isEmpty())
            throw std::runtime_error(erro.toStdString());
        // The tool ends its output with a newline, which must not become part of the key.
        chavePublica = saida.trimmed();
        // The install file always gets the fixture's crypt key; the update section with the public
        // key is left out only for the "no public key" case.
        QString install = QStringLiteral("[crypt]\nkey=%1\n").arg(QString::fromLatin1(kCryptKey));
        if (comChavePublica)
            install += QStringLiteral("[atualizacao]\nchave_publica=%1\n").arg(chavePublica);
        writeText(pasta.path() + QStringLiteral("/") + QString::fromLatin1(InstallSettings::FileName), install);

        // The server serves `raiz`, so files written through `remoto` appear under "atualizacao/",
        // the path written into the config.
        opcoes.root = raiz.path().toStdString();
        ftp = std::make_unique<testsupport::FtpTestServer>(opcoes);
        // Called with the server's real password here; segundaConexaoRecusada rewrites the config
        // with a wrong one.
        escreveConfig(QString::fromStdString(ftp->options().password));

        escreveExecutavel(pasta.path() + QStringLiteral("/Morlidex"), executavelAntigo);
    }

    void escreveConfig(const QString& senhaFtp) const
    {
        // The FTP user and password are written through ClientFolder::cipher, as the client
        // expects them in its config; only the port is written in plain text.
        pasta.writeConfig(
            QStringLiteral("[servidor]\nip=127.0.0.1\nport=1\n"
                           "[ftp]\nhost=127.0.0.1\nport=%1\nusername=%2\npassword=%3\npath_atualizacao=atualizacao/\n")
                .arg(ftp->port())
                .arg(ClientFolder::cipher(QString::fromStdString(ftp->options().user)),
                     ClientFolder::cipher(senhaFtp)));
    }

    // Static so a test can also write the backup file with it. The permissions make the file
    // executable for all, which the isExecutable checks and the real restart need.
    static void escreveExecutavel(const QString& caminho, const QString& texto)
    {
        writeText(caminho, texto);
        QFile::setPermissions(caminho, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    // `local` is a path in the program folder; `remoto` is a path in the update folder served over
    // FTP.
    QString local(const QString& nome) const { return pasta.path() + QLatin1Char('/') + nome; }
    QString remoto(const QString& nome) const { return raiz.filePath(QStringLiteral("atualizacao/") + nome); }

    // Writes the installed version as given; comparacao reads the same key back after an update to
    // see the offered text stored as is.
    void versaoLocal(const QString& numero) const
    {
        writeText(local(QStringLiteral("VersaoLocal.ini")), QStringLiteral("[VersaoLocal]\nNumero=%1\n").arg(numero));
    }
    void versaoFtp(const QString& numero) const
    {
        writeText(remoto(QStringLiteral("VersaoFTP.ini")), QStringLiteral("[VersaoFTP]\nNumero=%1\n").arg(numero));
    }

    // A 7z archive named Morlidex.rar holding the new executable (unless left out), a text
    // file and `lixo` random bytes, signed by the publisher.
    void publica(bool comExecutavel = true, int lixo = 200 * 1024)
    {
        // The contents folder is emptied first, so a later call with comExecutavel false cannot
        // keep an executable from an earlier call.
        QDir conteudo(oficina.filePath(QStringLiteral("conteudo")));
        conteudo.removeRecursively();
        conteudo.mkpath(QStringLiteral("."));
        if (comExecutavel)
            escreveExecutavel(conteudo.filePath(QStringLiteral("Morlidex")), executavelNovo);
        writeText(conteudo.filePath(QStringLiteral("leiame.txt")), QStringLiteral("versão nova\n"));
        // The bytes are random so 7z cannot compress them: the archive then grows with `lixo`,
        // which the size tests rely on (600 KiB gives percentages, 0 stays under 1 KiB).
        QByteArray bytes(lixo, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        gravaBytes(conteudo.filePath(QStringLiteral("dados.bin")), bytes);
        // 7z's "a" command adds to an existing archive, so any earlier archive is removed to keep
        // older contents out.
        QFile::remove(remoto(QStringLiteral("Morlidex.rar")));
        // Run inside the contents folder on ".", so the paths in the archive are relative and the
        // executable sits at its top level.
        const QString erro = roda(
            QStringLiteral("7z"),
            {QStringLiteral("a"), QStringLiteral("-t7z"), remoto(QStringLiteral("Morlidex.rar")), QStringLiteral(".")},
            conteudo.path());
        if (!erro.isEmpty())
            throw std::runtime_error(erro.toStdString());
        // Signs last, over the archive's final bytes; the "trocado" case changes the archive after
        // this step.
        assina();
    }

    // Something that is no archive at all, signed all the same.
    void publicaLixoAssinado()
    {
        // The bytes are signed, so the signature check passes and the failure comes only at
        // unpacking.
        gravaBytes(remoto(QStringLiteral("Morlidex.rar")), QByteArray(5000, 'x'));
        assina();
    }

    // The tool writes the signature beside the file with ".sig" added, which is the name the
    // client fetches.
    void assina() const
    {
        const QString erro =
            roda(QStringLiteral(MORLIDEX_SIGN), {QStringLiteral("--chave"), oficina.filePath(QStringLiteral("secreta")),
                                                 remoto(QStringLiteral("Morlidex.rar"))});
        if (!erro.isEmpty())
            throw std::runtime_error(erro.toStdString());
    }
};

// What the window showed while the check processed events.
struct Observado {
    QStringList status; // the texts of lbStatus, in order, without repeats
    int maximo = -1;    // the progress bar's maximum while the update group was visible
    // Set once the sampling timer has seen the update group shown at least once; `maximo` then
    // keeps the last maximum sampled.
    bool grupoVisivel = false;
    bool barraOcupada = false; // the bar was painted in its busy mode (an equal minimum and maximum)
    int pinturasDaBarra = 0;   // how often the bar was painted while the update group showed
    QStringList modais;        // the modal windows that opened meanwhile (closed at once)
};

// The progress bar as the user sees it: looked at every time it is painted, so that a busy
// state, however short, cannot slip between two samples.
class PinturaDaBarra : public QObject {
public:
    // The filter is installed on the bar only, and the destructor removes it, so it is not called
    // after `visto` is gone.
    PinturaDaBarra(TfrmMain& w, Observado& visto) : w_(w), visto_(visto) { w.pbDownload->installEventFilter(this); }
    ~PinturaDaBarra() override { w_.pbDownload->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Only paints while the update group shows are counted, so a busy bar painted in any other
        // state does not count.
        if (e->type() == QEvent::Paint && !w_.grpAtualizacao->isHidden()) {
            ++visto_.pinturasDaBarra;
            if (w_.pbDownload->minimum() == w_.pbDownload->maximum())
                visto_.barraOcupada = true;
        }
        // Returning false lets each paint go on as usual; the filter only looks.
        return false;
    }

private:
    TfrmMain& w_;
    Observado& visto_;
};

// `dm` is declared before `w`, so the data module is built before the window and destroyed after
// it. The update path matches the path_atualizacao written by Instalacao.
struct Janela {
    TDM dm;
    TfrmMain w;
    Janela() { w.pathAtualizacao = QStringLiteral("atualizacao/"); }
};

} // namespace

// Each test builds its own Instalacao and Janela; the hooks set in init stand in for the restart
// and the login, and the scripted dialog service stands in for message boxes.
class TestAtualizacao : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function: a fresh scripted dialog scope and fresh counters.
    void init();
    void cleanup();

    void numeroVersao_data();
    void numeroVersao();
    void comparacao_data();
    void comparacao();
    void progressoComTamanho();
    void servidorSemTamanho();
    void cliqueDuranteODownload();
    void fecharDuranteODownload();
    void pacoteMenorQue1KB();
    void arquivosAntigosNaoSaoReaproveitados();
    void versaoFtpAntigaNaoDecide();
    void backupExistenteESubstituido();
    void reinicioPadraoIniciaONovoExecutavel();
    void verificacaoRecusada_data();
    void verificacaoRecusada();
    void pacoteTruncado_data();
    void pacoteTruncado();
    void falhaNaExtracaoDevolveOExecutavel_data();
    void falhaNaExtracaoDevolveOExecutavel();
    void versaoFtpAusenteVaiParaACaixaDeErro();
    void segundaConexaoRecusada();
    void pastaSemPermissao_data();
    void pastaSemPermissao();
    void ferramentaDeAssinatura();

private:
    // Runs the check as the start-up check does: from an event, so that what leaves it
    // goes through the application's handling.
    // durante: run once while the download shows its progress.
    Observado verifica(TfrmMain& w, std::function<void()> durante = {});
    void confereInstalacaoIntacta(const Instalacao& inst, const QString& versaoLocal);
    // After a failed step the main window itself says what happened and what can be done.
    static void confereJanelaSemUsuario(const TfrmMain& w, const QString& mensagem);

    // Held through a pointer so each test gets a new scope in init and cleanup can end it.
    std::unique_ptr<Dialogs::ScriptedScope> dialogos;
    // The programs the update asked to restart, in order; the restart hook fills it instead of
    // starting anything.
    QStringList reinicios;
    int logins = 0;
};

void TestAtualizacao::init()
{
    dialogos = std::make_unique<Dialogs::ScriptedScope>();
    reinicios.clear();
    logins = 0;
    // The restart and login hooks capture `this` and only record; the login hook reports no user,
    // which leaves the window in the state confereJanelaSemUsuario checks.
    TAtualizacao::registrarReinicio([this](const QString& programa) { reinicios << programa; });
    TfrmMain::registrarLogin([this](TfrmMain&) {
        ++logins;
        return TfrmMain::ResultadoLogin::SemUsuario;
    });
}

// Clears every hook, so none that captured this object outlives the test, and ends the scripted
// dialog scope.
void TestAtualizacao::cleanup()
{
    TAtualizacao::registrarReinicio({});
    TfrmMain::registrarLogin({});
    TfrmMain::registrarVerificaAtualizacao({});
    dialogos.reset();
}

// Blocks until VerificaAtualizacao returns, sampling the window on each pass of the event loop
// that the check runs; fails the test if the check hangs or leaves the update group shown.
Observado TestAtualizacao::verifica(TfrmMain& w, std::function<void()> durante)
{
    Observado visto;
    // Shown, so that the bar is painted as the user would see it; the window's own start-up
    // check is stopped: this test runs the check itself.
    w.show();
    // The window's own start-up check would run a second check alongside this one.
    w.Timer2->stop();
    if (!QTest::qWaitForWindowExposed(&w))
        QTest::qFail("the main window was not shown", __FILE__, __LINE__);
    PinturaDaBarra pintura(w, visto);
    // With interval 0 the timer fires on every pass of the event loop, which here happens only
    // while the check processes events.
    QTimer amostra;
    amostra.setInterval(0);
    connect(&amostra, &QTimer::timeout, this, [&] {
        const QString t = w.lbStatus->text();
        // A text is added only when it differs from the last one kept, so `status` has no
        // consecutive repeats.
        if (!t.isEmpty() && (visto.status.isEmpty() || visto.status.last() != t))
            visto.status << t;
        if (!w.grpAtualizacao->isHidden()) {
            visto.grupoVisivel = true;
            visto.maximo = w.pbDownload->maximum();
        }
        // Any modal window is recorded by its object name and closed at once, so a stray modal
        // cannot block the check.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            visto.modais << modal->objectName();
            modal->close();
        }
        // `durante` is copied and cleared before it is called: the callback may process events (a
        // mouse click does), and the timer firing again inside it must not run it a second time.
        if (durante && t.startsWith(QLatin1String("Download"))) {
            const auto f = durante;
            durante = {};
            f();
        }
    });
    amostra.start();
    bool terminou = false;
    // Queued, so the check starts from the event loop and not from this call stack.
    QMetaObject::invokeMethod(
        &w,
        [&w, &terminou] {
            // The flag is set by a destructor, so it is set even when the check leaves by an
            // exception.
            struct Fim {
                bool& f;
                ~Fim() { f = true; }
            } fim{terminou};
            TAtualizacao atualizacao(w);
            atualizacao.VerificaAtualizacao();
        },
        Qt::QueuedConnection);
    // The check ends by itself (a failure included); the bound only keeps a hang from
    // stalling the run.
    if (!QTest::qWaitFor([&] { return terminou; }, 120000))
        QTest::qFail("the update check did not end", __FILE__, __LINE__);
    amostra.stop();
    // The check must leave the window as it found it: group hidden and status empty, on success
    // and on failure alike.
    if (!w.grpAtualizacao->isHidden() || !w.lbStatus->text().isEmpty())
        QTest::qFail("the update group was left shown", __FILE__, __LINE__);
    return visto;
}

// Nothing of the archive reached the program folder, no backup or work folder was left, the
// version file still holds `versaoLocal`, and neither a restart nor a login happened.
void TestAtualizacao::confereInstalacaoIntacta(const Instalacao& inst, const QString& versaoLocal)
{
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelAntigo);
    QVERIFY(QFileInfo(inst.local(QStringLiteral("Morlidex"))).isExecutable());
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex_Backup"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("leiame.txt"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("dados.bin"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex.rar"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex_Atualizacao"))));
    QCOMPARE(leTexto(inst.local(QStringLiteral("VersaoLocal.ini"))),
             QStringLiteral("[VersaoLocal]\nNumero=%1\n").arg(versaoLocal));
    QVERIFY(reinicios.isEmpty());
    QCOMPARE(logins, 0);
}

// The notice in the window starts with the same text the dialog showed and adds what to do; the
// user label shows "--" for no user.
void TestAtualizacao::confereJanelaSemUsuario(const TfrmMain& w, const QString& mensagem)
{
    QVERIFY(w.lblSemUsuario->isVisible());
    const QString aviso = w.lblSemUsuario->text();
    QVERIFY2(aviso.startsWith(mensagem), qPrintable(aviso));
    QVERIFY2(aviso.contains(QStringLiteral("Feche o programa e abra-o de novo")), qPrintable(aviso));
    QCOMPARE(w.lblUser->text(), QStringLiteral("--"));
}

void TestAtualizacao::numeroVersao_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("numero");
    QTest::newRow("quatro partes") << "2.0.0.40" << 20040;
    QTest::newRow("digitos, nao partes") << "2.0.1.0" << 2010;
    QTest::newRow("vazio") << "" << 0;
    QTest::newRow("letras") << "2.0.a" << 0;
    QTest::newRow("espaco no meio") << "2.0 1" << 0;
    QTest::newRow("16 bits com sinal") << "40000" << -25536;
    QTest::newRow("16 bits, por pontos") << "4.0.0.0.0" << -25536;
    QTest::newRow("65536 vira 0") << "6.5.5.3.6" << 0;
    QTest::newRow("negativo") << "-5" << -5;
    QTest::newRow("alem de 32 bits") << "99999999999" << 0;
    QTest::newRow("so pontos") << "..." << 0;
}

void TestAtualizacao::numeroVersao()
{
    QFETCH(QString, texto);
    QFETCH(int, numero);
    // The cast turns the 16-bit result into an int, so the negative rows compare as negatives.
    QCOMPARE(int(TAtualizacao::NumeroVersao(texto)), numero);
}

// An update happens only when the offered number is greater than the local one: "4.0.0.0.0" reads
// as −25536, below 20040, so it updates; with no local file the offer "1" is still enough.
void TestAtualizacao::comparacao_data()
{
    QTest::addColumn<QString>("local");     // "<sem>": no VersaoLocal.ini
    QTest::addColumn<QString>("oferecida"); // "<sem>": VersaoFTP.ini without the key
    QTest::addColumn<bool>("atualiza");
    QTest::newRow("2.0.0.40 < 2.0.0.41") << "2.0.0.40"
                                         << "2.0.0.41" << true;
    QTest::newRow("iguais: login") << "2.0.0.41"
                                   << "2.0.0.41" << false;
    QTest::newRow("2.0.1.0 e 2010 < 20040") << "2.0.0.40"
                                            << "2.0.1.0" << false;
    QTest::newRow("40000 conta como -25536") << "4.0.0.0.0"
                                             << "2.0.0.40" << true;
    QTest::newRow("sem versao local") << "<sem>"
                                      << "1" << true;
    QTest::newRow("sem numero oferecido") << "2.0.0.40"
                                          << "<sem>" << false;
}

void TestAtualizacao::comparacao()
{
    QFETCH(QString, local);
    QFETCH(QString, oferecida);
    QFETCH(bool, atualiza);
    Instalacao inst;
    if (local != QLatin1String("<sem>"))
        inst.versaoLocal(local);
    if (oferecida != QLatin1String("<sem>"))
        inst.versaoFtp(oferecida);
    else
        writeText(inst.remoto(QStringLiteral("VersaoFTP.ini")), QStringLiteral("[VersaoFTP]\nOutra=1\n"));
    // The archive is published in every row, so a row that updates finds it and a row that does
    // not shows the archive alone never starts one.
    inst.publica();
    Janela j;
    verifica(j.w);

    // The version file is read from a temporary place: nothing of the check is left in
    // the program folder, whatever the outcome.
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("VersaoFTP.ini"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex.rar"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex.rar.sig"))));
    QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex_Atualizacao"))));
    // With no update the login runs once, no dialog opens, and the program and folder are left
    // unchanged.
    if (!atualiza) {
        QCOMPARE(logins, 1);
        QVERIFY((*dialogos)->texts().isEmpty());
        QVERIFY(reinicios.isEmpty());
        QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelAntigo);
        QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex.rar"))));
        QVERIFY(!QFileInfo::exists(inst.local(QStringLiteral("Morlidex_Backup"))));
        return;
    }
    QCOMPARE(logins, 0);
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Mensagem);
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelNovo);
    QVERIFY(QFileInfo(inst.local(QStringLiteral("Morlidex"))).isExecutable());
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex_Backup"))), executavelAntigo);
    QCOMPARE(leTexto(inst.local(QStringLiteral("leiame.txt"))), QStringLiteral("versão nova\n"));
    // The stored version is the offered text as written on the server, not the number derived from
    // it.
    QCOMPARE(ConfigIni(inst.local(QStringLiteral("VersaoLocal.ini")))
                 .ReadString(QStringLiteral("VersaoLocal"), QStringLiteral("Numero")),
             oferecida);
    // The restart is asked for the program's own path in its folder.
    QCOMPARE(reinicios, QStringList{inst.local(QStringLiteral("Morlidex"))});
}

// A 600 KiB archive with a known size: the bar's maximum is the size in whole kilobytes and every
// status is a percentage that never goes back.
void TestAtualizacao::progressoComTamanho()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica(true, 600 * 1024);
    const qint64 tamanho = QFileInfo(inst.remoto(QStringLiteral("Morlidex.rar"))).size();
    Janela j;

    const Observado visto = verifica(j.w);
    const QStringList& vistos = visto.status;
    const int maximo = visto.maximo;
    const bool grupoVisivel = visto.grupoVisivel;

    QCOMPARE(reinicios.size(), 1);
    // FnTamanhoTotal holds the byte size from the server, in 32 bits.
    QCOMPARE(j.w.FnTamanhoTotal, qint32(tamanho));
    QVERIFY(grupoVisivel);
    QVERIFY(!visto.barraOcupada);
    QVERIFY(visto.pinturasDaBarra > 0); // the bar was looked at as it was shown
    // For example, an archive of 614,600 bytes gives 614,600 / 1024 = 600 (integer division).
    QCOMPARE(maximo, int(tamanho / 1024));
    QVERIFY2(!vistos.isEmpty(), "no progress was shown");
    // Up to three digits, so 100% is allowed; the loop below also rejects anything above 100.
    const QRegularExpression formato(QStringLiteral("^Download: (\\d{1,3})%$"));
    int anterior = -1;
    for (const QString& t : vistos) {
        const auto m = formato.match(t);
        QVERIFY2(m.hasMatch(), qPrintable(t));
        const int pct = m.captured(1).toInt();
        QVERIFY2(pct >= anterior && pct <= 100, qPrintable(vistos.join(QStringLiteral(", "))));
        anterior = pct;
    }
}

// A click on the overdue alert while the archive downloads opens nothing: the notice would
// hold the download as long as it stayed open.
void TestAtualizacao::cliqueDuranteODownload()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica(true, 600 * 1024);
    Janela j;
    bool clicou = false;
    // Runs once, at the first "Download" status: the alert panel is shown then, and the click is
    // made while the archive is still coming in.
    const Observado visto = verifica(j.w, [&] {
        QVERIFY(j.w.pnlAlert->isVisible());
        QTest::mouseClick(j.w.pnlAlert, Qt::LeftButton);
        clicou = true;
    });
    QVERIFY(clicou);
    // No modal opened: the sampling timer would have recorded and closed any that did.
    QCOMPARE(visto.modais, QStringList());
    QCOMPARE(reinicios.size(), 1);
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
}

// Alt+F4 while the archive downloads: the program's own refusal box opens, and the download
// goes on while it stays open (a box that waited for its OK would hold it meanwhile).
void TestAtualizacao::fecharDuranteODownload()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    // 4 MiB, so the download lasts long enough for the box to open and for progress to be seen
    // behind it.
    inst.publica(true, 4 * 1024 * 1024);
    Janela j;
    j.w.show();
    j.w.Timer2->stop();
    QVERIFY(QTest::qWaitForWindowExposed(&j.w));
    // The real message boxes for this test; the scripted service comes back at its end.
    struct Devolve {
        std::unique_ptr<Dialogs::Service> roteirizado;
        ~Devolve() { Dialogs::setService(std::move(roteirizado)); }
    } devolve{Dialogs::setService(std::make_unique<Dialogs::QtService>())};

    const QString recusa = QStringLiteral("Sistema atualizando aguarde!!");
    bool pediuFechar = false;
    bool caixaVista = false;
    bool andouComACaixaAberta = false;
    QString statusAoAbrir;
    QElapsedTimer desdeACaixa;
    QStringList outrasCaixas;
    bool recusaAbertaNoFim = false;
    // True while a visible message box shows the refusal text.
    auto recusaAberta = [&recusa] {
        for (QWidget* janela : QApplication::topLevelWidgets())
            if (auto* caixa = qobject_cast<QMessageBox*>(janela);
                caixa && caixa->isVisible() && caixa->text() == recusa)
                return true;
        return false;
    };
    QTimer observa;
    observa.setInterval(0);
    connect(&observa, &QTimer::timeout, this, [&] {
        const QString status = j.w.lbStatus->text();
        // The close is posted as a single-shot, so it reaches the window through the event loop,
        // as a request from the window system would, and not from inside this timer.
        if (!pediuFechar && status.startsWith(QLatin1String("Download"))) {
            pediuFechar = true;
            // The window system's close request (Alt+F4), delivered by the event loop.
            QTimer::singleShot(0, &j.w, [&j] { j.w.close(); });
            return;
        }
        for (QWidget* janela : QApplication::topLevelWidgets()) {
            auto* caixa = qobject_cast<QMessageBox*>(janela);
            if (!caixa || !caixa->isVisible())
                continue;
            // Any other box is the end-of-update message. The test notes whether the refusal was
            // still open at that moment, then clicks OK so the update can finish.
            if (caixa->text() != recusa) {
                // The update has ended: a box that still says it goes on would be stale.
                recusaAbertaNoFim = recusaAbertaNoFim || recusaAberta();
                outrasCaixas << caixa->text();
                caixa->button(QMessageBox::Ok)->click();
                continue;
            }
            // The first sight of the box records the status and starts a clock; any later status
            // that differs shows the download went on behind the open box.
            if (!caixaVista) {
                caixaVista = true;
                statusAoAbrir = status;
                desdeACaixa.start();
            } else if (status != statusAoAbrir) {
                andouComACaixaAberta = true;
            }
            // Left open once the download was seen going on (the update's end closes it);
            // closed after a bound that a held download never passes.
            if (!andouComACaixaAberta && desdeACaixa.elapsed() > 5000)
                caixa->button(QMessageBox::Ok)->click();
        }
    });
    observa.start();
    bool terminou = false;
    QMetaObject::invokeMethod(
        &j.w,
        [&j, &terminou] {
            struct Fim {
                bool& f;
                ~Fim() { f = true; }
            } fim{terminou};
            TAtualizacao atualizacao(j.w);
            atualizacao.VerificaAtualizacao();
        },
        Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([&] { return terminou; }, 120000));
    observa.stop();

    QVERIFY(pediuFechar);
    QVERIFY2(caixaVista, "the refusal box did not open");
    QVERIFY2(
        andouComACaixaAberta,
        qPrintable(QStringLiteral("the download stood still at \"%1\" while the box was open").arg(statusAoAbrir)));
    // The only other box must be the success message.
    QCOMPARE(outrasCaixas, QStringList{msgSucesso});
    QVERIFY2(!recusaAbertaNoFim, "the box saying the update goes on was still open when it had ended");
    QVERIFY(!recusaAberta());
    QCOMPARE(reinicios.size(), 1);
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelNovo);
}

// The server does not answer the size request, so no size is known: no percentages, a bar that
// neither moves nor turns busy, FnTamanhoTotal 0, and the update still installs.
void TestAtualizacao::servidorSemTamanho()
{
    testsupport::FtpTestServer::Options o;
    o.noSize = true;
    Instalacao inst(o);
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica(true, 300 * 1024);
    Janela j;
    const Observado visto = verifica(j.w);
    const QStringList& vistos = visto.status;

    // No percentages, no bar movement, no size comparison: the update still installs.
    QVERIFY2(vistos.isEmpty(), qPrintable(vistos.join(QStringLiteral(", "))));
    QVERIFY(visto.grupoVisivel);
    QVERIFY(!visto.barraOcupada);       // a busy bar would move by itself
    QVERIFY(visto.pinturasDaBarra > 0); // the bar was looked at as it was shown
    QCOMPARE(j.w.FnTamanhoTotal, 0);
    QCOMPARE(j.w.pbDownload->value() <= 0, true);
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelNovo);
    QCOMPARE(reinicios.size(), 1);
}

// With no random data the archive holds only the script and the text file, under 1024 bytes: 0
// whole kilobytes, so no percentage is shown, yet FnTamanhoTotal still holds the byte size.
void TestAtualizacao::pacoteMenorQue1KB()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica(true, 0);
    const qint64 tamanho = QFileInfo(inst.remoto(QStringLiteral("Morlidex.rar"))).size();
    QVERIFY2(tamanho < 1024, qPrintable(QString::number(tamanho)));
    Janela j;
    const Observado visto = verifica(j.w);
    const QStringList& vistos = visto.status;
    // Zero whole kilobytes: no percentage, but the size is still compared and the update installs.
    QVERIFY2(vistos.isEmpty(), qPrintable(vistos.join(QStringLiteral(", "))));
    QVERIFY(!visto.barraOcupada);
    QCOMPARE(j.w.FnTamanhoTotal, qint32(tamanho));
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelNovo);
}

void TestAtualizacao::arquivosAntigosNaoSaoReaproveitados()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica();
    // Left over from an earlier run: an archive, a signature and a version file.
    gravaBytes(inst.local(QStringLiteral("Morlidex.rar")), QByteArray("velho"));
    gravaBytes(inst.local(QStringLiteral("Morlidex.rar.sig")), QByteArray(64, '\1'));
    writeText(inst.local(QStringLiteral("VersaoFTP.ini")), QStringLiteral("[VersaoFTP]\nNumero=9.9.9.9\n"));
    Janela j;
    verifica(j.w);

    // The update uses the server's files, not the leftovers, which are removed once the new
    // version is installed.
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
    // Not reused, and removed once the update is installed.
    for (const char* velho : {"Morlidex.rar", "Morlidex.rar.sig", "VersaoFTP.ini"})
        QVERIFY2(!QFileInfo::exists(inst.local(QString::fromLatin1(velho))), velho);
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelNovo);
    QCOMPARE(ConfigIni(inst.local(QStringLiteral("VersaoLocal.ini")))
                 .ReadString(QStringLiteral("VersaoLocal"), QStringLiteral("Numero")),
             QStringLiteral("2.0.0.41"));
}

void TestAtualizacao::versaoFtpAntigaNaoDecide()
{
    // A stale local VersaoFTP.ini offering more must not start an update: the server's says equal.
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.41"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica();
    // A stale local version file offering more; the server's file says equal, so the login must
    // run with no update.
    writeText(inst.local(QStringLiteral("VersaoFTP.ini")), QStringLiteral("[VersaoFTP]\nNumero=9.9.9.9\n"));
    Janela j;
    verifica(j.w);
    QCOMPARE(logins, 1);
    QVERIFY(reinicios.isEmpty());
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelAntigo);
}

void TestAtualizacao::backupExistenteESubstituido()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica();
    // An older backup already present must be replaced by the program that was just running.
    Instalacao::escreveExecutavel(inst.local(QStringLiteral("Morlidex_Backup")),
                                  QStringLiteral("#!/bin/sh\necho muito antiga\n"));
    Janela j;
    verifica(j.w);
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex_Backup"))), executavelAntigo);
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelNovo);
}

void TestAtualizacao::reinicioPadraoIniciaONovoExecutavel()
{
    // No restart hook, so the real restart runs: the new script starts and leaves its mark in the
    // folder.
    TAtualizacao::registrarReinicio({});
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica();
    Janela j;
    j.w.show();
    j.w.Timer2->stop(); // the start-up check is run below, with this test's folder
    // The check from the running program's message loop, as at a real start: after the
    // restart this run must end by itself, with no question and no "please wait".
    QTimer::singleShot(0, &j.w, [&j] {
        TAtualizacao atualizacao(j.w);
        atualizacao.VerificaAtualizacao();
    });
    bool prazoEsgotado = false;
    QTimer prazo;
    prazo.setSingleShot(true);
    // After 60 seconds the loop is ended with 99, so a run that stayed open fails the test instead
    // of hanging it.
    connect(&prazo, &QTimer::timeout, this, [&prazoEsgotado] {
        prazoEsgotado = true;
        QCoreApplication::exit(99);
    });
    prazo.start(60000);
    const int codigo = QCoreApplication::exec();
    prazo.stop();
    QVERIFY2(!prazoEsgotado, qPrintable(QStringLiteral("the old run stayed open; dialogs: ") +
                                        (*dialogos)->texts().join(QStringLiteral(" | "))));
    QCOMPARE(codigo, 0);
    QCOMPARE((*dialogos)->texts(), QStringList{msgSucesso});
    // The new executable ran, without arguments.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(inst.local(QStringLiteral("reiniciado"))).size() > 0; }, 60000));
    // echo with no arguments writes only a newline, so this shows the new program was started
    // without arguments.
    QCOMPARE(leTexto(inst.local(QStringLiteral("reiniciado"))), QStringLiteral("\n"));
}

// Each case spoils the signature a different way; all must refuse the update with a message and
// leave the installation as it was.
void TestAtualizacao::verificacaoRecusada_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("diz");
    const QString alterado =
        QStringLiteral("o arquivo Morlidex.rar não confere com a assinatura Morlidex.rar.sig: ele foi "
                       "alterado ou não foi publicado pelo administrador. Avise o administrador do sistema");
    QTest::newRow("assinatura de outro conteudo") << "outra" << alterado;
    QTest::newRow("assinatura ausente")
        << "ausente"
        << "a assinatura Morlidex.rar.sig não pôde ser obtida do servidor de atualização. Avise o "
           "administrador do sistema; o programa instalado continua o mesmo.\n\nDetalhe técnico: ";
    // The "curta" case cuts the signature file to 63 bytes, one short of the 64 that a signature
    // has.
    QTest::newRow("assinatura curta") << "curta"
                                      << "a assinatura Morlidex.rar.sig está danificada (63 bytes em vez de 64).";
    QTest::newRow("pacote trocado depois de assinado") << "trocado" << alterado;
    QTest::newRow("outra chave") << "chave" << alterado;
    QTest::newRow("sem chave publica")
        << "semchave"
        << "esta instalação não tem uma chave pública de atualização válida em Morlidex.install.ini. "
           "Peça ao administrador do sistema que a configure.\n\nDetalhe técnico: Chave pública de "
           "atualização ausente";
}

void TestAtualizacao::verificacaoRecusada()
{
    QFETCH(QString, caso);
    // Only the "semchave" case builds an installation without a public key.
    Instalacao inst({}, caso != QLatin1String("semchave"));
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica();
    const QString sig = inst.remoto(QStringLiteral("Morlidex.rar.sig"));
    // A signature by the right key, but made over another file, put in place of the archive's
    // signature.
    if (caso == QLatin1String("outra")) {
        // The signature of some other file, by the right key.
        gravaBytes(inst.oficina.filePath(QStringLiteral("outro")), QByteArray("outro conteúdo"));
        QVERIFY(roda(QStringLiteral(MORLIDEX_SIGN),
                     {QStringLiteral("--chave"), inst.oficina.filePath(QStringLiteral("secreta")),
                      inst.oficina.filePath(QStringLiteral("outro"))})
                    .isEmpty());
        QVERIFY(QFile::remove(sig));
        QVERIFY(QFile::copy(inst.oficina.filePath(QStringLiteral("outro.sig")), sig));
    } else if (caso == QLatin1String("ausente")) {
        QVERIFY(QFile::remove(sig));
    } else if (caso == QLatin1String("curta")) {
        QFile f(sig);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(63));
    } else if (caso == QLatin1String("trocado")) {
        QFile f(inst.remoto(QStringLiteral("Morlidex.rar")));
        QVERIFY(f.open(QIODevice::ReadWrite));
        // peek does not move the position, so the write replaces the byte 10 from the end with a
        // changed value after the archive was signed.
        f.seek(f.size() - 10);
        const char c = f.peek(1).at(0);
        f.write(QByteArray(1, char(c ^ 0x55)));
    } else if (caso == QLatin1String("chave")) {
        QTemporaryDir outra;
        QString saida;
        QVERIFY(roda(QStringLiteral(MORLIDEX_SIGN),
                     {QStringLiteral("--gerar-chaves"), outra.filePath(QStringLiteral("s"))}, {}, &saida)
                    .isEmpty());
        QVERIFY(roda(QStringLiteral(MORLIDEX_SIGN), {QStringLiteral("--chave"), outra.filePath(QStringLiteral("s")),
                                                     inst.remoto(QStringLiteral("Morlidex.rar"))})
                    .isEmpty());
    }
    Janela j;
    verifica(j.w);

    // Exactly one dialog, of the plain message kind; the window's own notice must start with the
    // same text.
    QCOMPARE((*dialogos)->entries.size(), 1);
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Mensagem);
    const QString texto = (*dialogos)->texts().first();
    QVERIFY2(texto.startsWith(prefixoVerificacao), qPrintable(texto));
    QFETCH(QString, diz);
    QVERIFY2(texto.contains(diz), qPrintable(texto));
    confereInstalacaoIntacta(inst, QStringLiteral("2.0.0.40"));
    confereJanelaSemUsuario(j.w, texto);
}

// The archive is cut short in transit in both rows; the expected message depends on whether the
// server tells the size.
void TestAtualizacao::pacoteTruncado_data()
{
    QTest::addColumn<bool>("semTamanho");
    QTest::addColumn<QString>("prefixo");
    // With a size the transfer itself is found short; without one only the signature can
    // tell, and then the message cannot say which of the two it was.
    QTest::newRow("com SIZE") << false
                              << prefixoDownload +
                                     "o arquivo Morlidex.rar não pôde ser transferido por completo do servidor "
                                     "de atualização. Abra o sistema de novo mais tarde; se o erro continuar, "
                                     "avise o administrador do sistema.\n\nDetalhe técnico: ";
    QTest::newRow("sem SIZE") << true
                              << prefixoVerificacao +
                                     "o arquivo Morlidex.rar não confere com a assinatura Morlidex.rar.sig: "
                                     "ele chegou incompleto ou foi alterado (o servidor não informa o tamanho "
                                     "dos arquivos).";
}

void TestAtualizacao::pacoteTruncado()
{
    QFETCH(bool, semTamanho);
    QFETCH(QString, prefixo);
    testsupport::FtpTestServer::Options o;
    o.noSize = semTamanho;
    // Each transfer stops after 100 KiB, less than the 300 KiB archive published below, so the
    // archive always arrives short.
    o.truncateRetr = 100 * 1024; // every download stops there and the server hangs up
    Instalacao inst(o);
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.publica(true, 300 * 1024);
    Janela j;
    verifica(j.w);
    QCOMPARE((*dialogos)->entries.size(), 1);
    QVERIFY2((*dialogos)->texts().first().startsWith(prefixo), qPrintable((*dialogos)->texts().first()));
    confereInstalacaoIntacta(inst, QStringLiteral("2.0.0.40"));
    confereJanelaSemUsuario(j.w, (*dialogos)->texts().first());
}

void TestAtualizacao::falhaNaExtracaoDevolveOExecutavel_data()
{
    QTest::addColumn<bool>("lixo");
    QTest::newRow("o 7z nao abre o pacote") << true;
    QTest::newRow("pacote sem o executavel") << false;
}

// A signed archive that cannot be unpacked, or one unpacked without the executable: the unpack
// error says the installed program stays the same, and nothing reaches the folder.
void TestAtualizacao::falhaNaExtracaoDevolveOExecutavel()
{
    QFETCH(bool, lixo);
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    if (lixo)
        inst.publicaLixoAssinado();
    else
        inst.publica(false);
    Janela j;
    verifica(j.w);
    QCOMPARE((*dialogos)->entries.size(), 1);
    QVERIFY2((*dialogos)->texts().first().startsWith(prefixoDescompactar), qPrintable((*dialogos)->texts().first()));
    QVERIFY2((*dialogos)->texts().first().contains(
                 QStringLiteral("Avise o administrador do sistema; o programa instalado continua o mesmo.")),
             qPrintable((*dialogos)->texts().first()));
    // Nothing of the refused archive reached the program folder.
    confereInstalacaoIntacta(inst, QStringLiteral("2.0.0.40"));
    confereJanelaSemUsuario(j.w, (*dialogos)->texts().first());
}

// No version file on the server, only a stale local one: the failure leaves the check as an
// exception, shown through the application's error box.
void TestAtualizacao::versaoFtpAusenteVaiParaACaixaDeErro()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    writeText(inst.local(QStringLiteral("VersaoFTP.ini")), QStringLiteral("[VersaoFTP]\nNumero=9.9.9.9\n"));
    Janela j;
    verifica(j.w);
    QCOMPARE((*dialogos)->entries.size(), 1);
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Excecao);
    QVERIFY2((*dialogos)->texts().first().startsWith(
                 QStringLiteral("Não foi possível obter o arquivo de versão VersaoFTP.ini do servidor de atualização. "
                                "Avise o administrador "
                                "do sistema.\n\nDetalhe técnico: ")),
             qPrintable((*dialogos)->texts().first()));
    // The stale local copy was not read (no update ran).
    confereInstalacaoIntacta(inst, QStringLiteral("2.0.0.40"));
    confereJanelaSemUsuario(j.w, (*dialogos)->texts().first());
}

// The config carries a wrong FTP password: the error and the connection message both show, but the
// password text never appears in either.
void TestAtualizacao::segundaConexaoRecusada()
{
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(QStringLiteral("2.0.0.41"));
    inst.escreveConfig(QStringLiteral("senha errada"));
    Janela j;
    verifica(j.w);
    const QStringList textos = (*dialogos)->texts();
    QCOMPARE(textos.size(), 2);
    QVERIFY(textos[0].startsWith(QStringLiteral("Erro ao acessar o servidor de atualização: ")));
    QCOMPARE(textos[1], QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!!"));
    QVERIFY(!textos.join(QString()).contains(QStringLiteral("senha errada")));
    confereInstalacaoIntacta(inst, QStringLiteral("2.0.0.40"));
    // Here the window's notice starts with the second message, the connection one.
    confereJanelaSemUsuario(j.w, textos[1]);
}

// One row offers the installed version, the other a newer one.
void TestAtualizacao::pastaSemPermissao_data()
{
    QTest::addColumn<QString>("oferecida");
    QTest::newRow("sem atualizacao") << "2.0.0.40";
    QTest::newRow("com atualizacao") << "2.0.0.41";
}

// A program folder this user cannot change (one owned by root, on most workstations):
// with no update offered the login follows as usual; with one offered the user is told
// to ask the administrator, and the login follows all the same.
void TestAtualizacao::pastaSemPermissao()
{
    QFETCH(QString, oferecida);
    Instalacao inst;
    inst.versaoLocal(QStringLiteral("2.0.0.40"));
    inst.versaoFtp(oferecida);
    inst.publica();
    const QString pasta = inst.pasta.path();
    // Skips when the folder cannot be made read-only for this account.
    PastaSomenteLeitura somenteLeitura(pasta);
    if (!somenteLeitura.ok())
        QSKIP("this account can write to any folder here, and chattr +i is not available");

    Janela j;
    verifica(j.w);
    QCOMPARE(logins, 1);
    QVERIFY(reinicios.isEmpty());
    // With no newer version nothing is said; with one the user is told to ask the administrator,
    // and the login runs in both rows.
    if (oferecida == QLatin1String("2.0.0.40")) {
        QVERIFY2((*dialogos)->texts().isEmpty(), qPrintable((*dialogos)->texts().join(QStringLiteral(" | "))));
    } else {
        QCOMPARE((*dialogos)->texts(),
                 QStringList{
                     QStringLiteral("Há uma nova versão do sistema (2.0.0.41), mas este usuário não tem permissão para "
                                    "alterar a pasta do programa (%1/). Peça ao administrador do sistema que instale a "
                                    "atualização. Você pode continuar usando a versão atual.")
                         .arg(pasta)});
        QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Mensagem);
    }
    QCOMPARE(leTexto(inst.local(QStringLiteral("Morlidex"))), executavelAntigo);
    // The folder still holds only the four files it started with: the check wrote nothing there,
    // not even a temporary file.
    QCOMPARE(QDir(pasta).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("Config.ini"), QStringLiteral("Morlidex"),
                          QStringLiteral("Morlidex.install.ini"), QStringLiteral("VersaoLocal.ini")}));
}

// The signing tool alone: key generation, refusal to overwrite a key, signing, and the failures
// for a missing file or a malformed key.
void TestAtualizacao::ferramentaDeAssinatura()
{
    QTemporaryDir d;
    QString publica;
    QVERIFY(roda(QStringLiteral(MORLIDEX_SIGN), {QStringLiteral("--gerar-chaves"), d.filePath(QStringLiteral("k"))}, {},
                 &publica)
                .isEmpty());
    // The public key is printed as 64 lowercase hex characters, the 32 bytes of an Ed25519 public
    // key.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(publica.trimmed()).hasMatch());
    // The secret is its owner's only, and never replaced by a second run.
    QCOMPARE(QFileInfo(d.filePath(QStringLiteral("k"))).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    // A second key generation onto the same file must fail, so the existing secret is not
    // replaced.
    QVERIFY(!roda(QStringLiteral(MORLIDEX_SIGN), {QStringLiteral("--gerar-chaves"), d.filePath(QStringLiteral("k"))})
                 .isEmpty());
    gravaBytes(d.filePath(QStringLiteral("a")), QByteArray("conteúdo"));
    QVERIFY(roda(QStringLiteral(MORLIDEX_SIGN),
                 {QStringLiteral("--chave"), d.filePath(QStringLiteral("k")), d.filePath(QStringLiteral("a"))})
                .isEmpty());
    // The tool writes "a.sig" beside "a", holding exactly the 64 bytes of an Ed25519 signature.
    QCOMPARE(QFileInfo(d.filePath(QStringLiteral("a.sig"))).size(), 64);
    // The multi-part form (Ed25519 over the SHA-512 of the file), which the client checks
    // reading the archive in blocks; the one-piece form does not verify.
    {
        QFile sigFile(d.filePath(QStringLiteral("a.sig")));
        QVERIFY(sigFile.open(QIODevice::ReadOnly));
        const QByteArray sig = sigFile.readAll();
        const QByteArray pk = QByteArray::fromHex(publica.trimmed().toLatin1());
        const QByteArray conteudo = QStringLiteral("conteúdo").toUtf8();
        // libsodium's multi-part API (init, update, final verify) signs the SHA-512 of the
        // message, which the client can compute block by block; a detached single-shot check of
        // the same signature must fail.
        crypto_sign_state st;
        crypto_sign_init(&st);
        crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(conteudo.constData()), conteudo.size());
        QCOMPARE(crypto_sign_final_verify(&st, reinterpret_cast<const unsigned char*>(sig.constData()),
                                          reinterpret_cast<const unsigned char*>(pk.constData())),
                 0);
        QVERIFY(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                            reinterpret_cast<const unsigned char*>(conteudo.constData()),
                                            conteudo.size(),
                                            reinterpret_cast<const unsigned char*>(pk.constData())) != 0);
    }
    // A missing archive or a malformed key fails.
    QVERIFY(!roda(QStringLiteral(MORLIDEX_SIGN),
                  {QStringLiteral("--chave"), d.filePath(QStringLiteral("k")), d.filePath(QStringLiteral("nada"))})
                 .isEmpty());
    // A key file holding "123" is not a usable key, so signing with it must fail.
    writeText(d.filePath(QStringLiteral("ruim")), QStringLiteral("123\n"));
    QVERIFY(!roda(QStringLiteral(MORLIDEX_SIGN),
                  {QStringLiteral("--chave"), d.filePath(QStringLiteral("ruim")), d.filePath(QStringLiteral("a"))})
                 .isEmpty());
}

int main(int argc, char** argv)
{
    // The test object runs under the program's own application class instead of a plain test main,
    // so what leaves an event gets that class's handling, as verifica relies on.
    MorlidexApplication app(argc, argv);
    TestAtualizacao t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_atualizacao.moc"
