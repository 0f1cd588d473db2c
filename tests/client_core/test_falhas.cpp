// The failure texts the user reads: libcurl's codes (the data server's HTTP, the FTP
// transfers), the data server's own statuses, an unreadable answer, and the database
// refusals of SQLite and Firebird, each turned into a Portuguese sentence that says what
// happened and what to do, with the original text after it.
#include "ClientDataSet.h"
#include "Falhas.h"
#include "FtpClient.h"
#include "HttpClient.h"

#include <curl/curl.h>

#include <QTest>

using falhas::Origem;
using transport::Failure;
using transport::Outcome;

// Registered with Qt's metatype system so both types can serve as QTest data columns and be read
// back with QFETCH.
Q_DECLARE_METATYPE(Origem)
Q_DECLARE_METATYPE(Failure)

class TestFalhas : public QObject {
    Q_OBJECT
private slots:
    void frases_data();
    void frases();
    void textoDoServidorFicaComoEsta_data();
    void textoDoServidorFicaComoEsta();
    void semNadaParaGravarFicaComoEsta();
    void excecoesLevamSuaOrigem();
    void resultadoIncertoPedeConferencia();
    void codigosQueNadaEnviam();
};

namespace {

// Pairs a libcurl code with the outcome the transport itself derives from it, so each row carries
// the Failure a real transfer would produce.
Failure curl(int code)
{
    return Failure{transport::outcomeOfCurlCode(code), code};
}

} // namespace

void TestFalhas::frases_data()
{
    QTest::addColumn<QString>("detalhe");
    QTest::addColumn<Failure>("falha");
    QTest::addColumn<Origem>("origem");
    QTest::addColumn<QString>("inicio");
    // The same libcurl code gives a different sentence per origin: a refused connection names the
    // data server here and the FTP server in the FTP rows.
    const Origem dados = Origem::ServidorDados, ftp = Origem::Ftp;

    // Transfers, by libcurl's code.
    QTest::newRow("conexao recusada")
        << "Failed to connect to 127.0.0.1 port 18211 after 0 ms: Couldn't connect to server"
        << curl(CURLE_COULDNT_CONNECT) << dados << "Não foi possível conectar ao servidor de dados";
    QTest::newRow("nome nao resolvido") << "Could not resolve host: servidor.invalido"
                                        << curl(CURLE_COULDNT_RESOLVE_HOST) << dados
                                        << "O endereço do servidor de dados não foi encontrado";
    QTest::newRow("tempo esgotado") << "Tempo de espera esgotado: nenhum dado recebido em 10000 ms"
                                    << curl(CURLE_OPERATION_TIMEDOUT) << dados
                                    << "O servidor de dados não respondeu a tempo";
    // Two different libcurl codes, an empty reply and a failed receive, lead to the same sentence
    // about a dropped connection.
    QTest::newRow("conexao perdida") << "Empty reply from server" << curl(CURLE_GOT_NOTHING) << dados
                                     << "A conexão com o servidor de dados caiu";
    QTest::newRow("recepcao interrompida") << "Recv failure: Connection reset by peer" << curl(CURLE_RECV_ERROR)
                                           << dados << "A conexão com o servidor de dados caiu";
    // Failure's fields in order are outcome, libcurl code, HTTP status and a flag. With no libcurl
    // code, the HTTP status picks the sentence: 401 speaks of user and password, 503 of the
    // connection limit.
    QTest::newRow("http 401") << "Acesso negado pelo servidor de dados (HTTP 401): usuário ou senha inválidos."
                              << Failure{Outcome::Refused, 0, 401} << dados
                              << "O servidor de dados recusou o usuário ou a senha";
    QTest::newRow("http 503") << "O servidor de dados respondeu HTTP 503" << Failure{Outcome::Refused, 0, 503} << dados
                              << "O servidor de dados está atendendo o máximo de conexões";
    // An unknown outcome with the flag set is told as an incomplete answer.
    QTest::newRow("resposta ilegivel") << "the answer is not a read answer as the server writes it"
                                       << Failure{Outcome::Unknown, 0, 0, true} << dados
                                       << "A resposta do servidor de dados veio incompleta";
    // A libcurl code with no sentence of its own falls back to the general failure for its origin.
    QTest::newRow("outro codigo") << "SSL peer certificate was not OK" << curl(CURLE_PEER_FAILED_VERIFICATION) << dados
                                  << "A comunicação com o servidor de dados falhou";

    // FTP transfers.
    QTest::newRow("ftp conexao recusada")
        << "Failed to connect to 127.0.0.1 port 2121: Couldn't connect to server" << curl(CURLE_COULDNT_CONNECT) << ftp
        << "Não foi possível conectar ao servidor FTP";
    QTest::newRow("ftp login negado") << "Access denied: 530 (530 Authentication failed.)" << curl(CURLE_LOGIN_DENIED)
                                      << ftp << "O servidor FTP recusou o usuário ou a senha";
    QTest::newRow("ftp arquivo ausente") << "The file does not exist (550 No such file or directory.)"
                                         << curl(CURLE_REMOTE_FILE_NOT_FOUND) << ftp
                                         << "O arquivo não está disponível no servidor FTP";
    QTest::newRow("ftp retr recusado") << "RETR response: 550" << curl(CURLE_FTP_COULDNT_RETR_FILE) << ftp
                                       << "O arquivo não está disponível no servidor FTP";
    QTest::newRow("ftp envio recusado") << "Failed FTP upload: 553" << curl(CURLE_UPLOAD_FAILED) << ftp
                                        << "O servidor FTP recusou o envio do arquivo";
    QTest::newRow("ftp pasta negada") << "Server denied you to change to the given directory"
                                      << curl(CURLE_REMOTE_ACCESS_DENIED) << ftp
                                      << "O servidor FTP negou acesso à pasta ou ao arquivo";
    QTest::newRow("ftp comando recusado")
        << "Quote command returned error (550 Permission denied.)" << curl(CURLE_QUOTE_ERROR) << ftp
        << "O servidor FTP recusou o comando sobre o arquivo";
    // An empty Failure from the FTP origin gives the general FTP transfer sentence.
    QTest::newRow("ftp falha local") << "remote name refused as a local file name: .." << Failure{} << ftp
                                     << "A transferência com o servidor FTP falhou";

    // Database refusals: SQLite, then Firebird.
    const QString duplicado = QStringLiteral("Já existe um registro com esse código");
    const QString obrigatorio = QStringLiteral("Falta preencher um campo obrigatório");
    const QString referencia = QStringLiteral("O registro depende de outro que não existe");
    const QString ocupado = QStringLiteral("O banco de dados está ocupado");
    const QString semBanco = QStringLiteral("O servidor de dados não conseguiu abrir o banco de dados");
    QTest::newRow("sqlite unico") << "UNIQUE constraint failed: orgao.id" << Failure{} << dados << duplicado;
    QTest::newRow("sqlite nao nulo") << "NOT NULL constraint failed: orgao.orgao" << Failure{} << dados << obrigatorio;
    QTest::newRow("sqlite chave estrangeira") << "FOREIGN KEY constraint failed" << Failure{} << dados << referencia;
    QTest::newRow("sqlite travado") << "database is locked" << Failure{} << dados << ocupado;
    QTest::newRow("sqlite sem arquivo") << "unable to open database file (the database file that BancoDados/BD names)"
                                        << Failure{} << dados << semBanco;
    QTest::newRow("firebird unico") << "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_12\" on table \"ORGAO\"\n"
                                       "Problematic key value is (\"ID\" = 1)"
                                    << Failure{} << dados << duplicado;
    QTest::newRow("firebird nao nulo") << "validation error for column \"ORGAO\".\"ORGAO\", value \"*** null ***\""
                                       << Failure{} << dados << obrigatorio;
    QTest::newRow("firebird chave estrangeira")
        << "violation of FOREIGN KEY constraint \"FK_PRESTCONTAS\" on table \"PRESTCONTAS\"" << Failure{} << dados
        << referencia;
    // A text of several lines, each about a lock or an update conflict, still gives the busy
    // sentence.
    QTest::newRow("firebird travado") << "lock conflict on no wait transaction\ndeadlock\nupdate conflicts with "
                                         "concurrent update"
                                      << Failure{} << dados << ocupado;
    // Firebird failing to reach its host and failing to open the file both mean the server could
    // not open its database.
    QTest::newRow("firebird fora do ar") << "Unable to complete network request to host \"127.0.0.1\".\n"
                                            "Failed to establish a connection."
                                         << Failure{} << dados << semBanco;
    QTest::newRow("firebird sem arquivo")
        << "I/O error during \"open\" operation for file \"/srv/dados.fdb\"\nError while trying to open file"
        << Failure{} << dados << semBanco;
    // The server's disk or rights: for its administrator, neither the settings nor the data.
    const QString disco = QStringLiteral("O servidor de dados não conseguiu ler ou gravar o banco de dados por um "
                                         "problema no disco ou nas permissões do servidor");
    // An I/O error on write, unlike the one on open above, points at the server's disk or rights
    // rather than at the database settings.
    QTest::newRow("firebird disco cheio") << "I/O error during \"write\" operation for file \"/srv/dados.fdb\"\n"
                                             "Error while trying to write to file\nNo space left on device"
                                          << Failure{} << dados << disco;
    QTest::newRow("sqlite disco cheio") << "database or disk is full" << Failure{} << dados << disco;
    QTest::newRow("sqlite somente leitura") << "attempt to write a readonly database" << Failure{} << dados << disco;
    QTest::newRow("sqlite falha do disco") << "disk I/O error" << Failure{} << dados << disco;
    QTest::newRow("sqlite arquivo danificado") << "database disk image is malformed" << Failure{} << dados << disco;
    // A refused permission gets the same disk-or-rights sentence as a full or damaged disk.
    QTest::newRow("firebird sem permissao") << "no permission for UPDATE access to TABLE ADIANTAMENTO\n"
                                               "-Effective user is MORLIDEX"
                                            << Failure{} << dados << disco;
    // A text no rule recognises still gets the general refusal sentence.
    QTest::newRow("recusa desconhecida") << "no such table: viagens" << Failure{} << dados
                                         << "O servidor de dados recusou a operação";
}

void TestFalhas::frases()
{
    QFETCH(QString, detalhe);
    QFETCH(Failure, falha);
    QFETCH(Origem, origem);
    QFETCH(QString, inicio);
    // explica returns the sentence for the user, then a newline, the label and the detail.
    const QString texto = falhas::explica(detalhe, falha, origem);
    QVERIFY2(texto.startsWith(inicio), qPrintable(texto));
    // The detail must come back word for word after the label, however many lines it has.
    QVERIFY2(texto.endsWith(QStringLiteral("\nDetalhe técnico: ") + detalhe), qPrintable(texto));
    // What to do is said, in a sentence of its own before the detail.
    const QString frase = texto.left(texto.indexOf(QStringLiteral("\nDetalhe técnico: ")));
    // Two periods or a semicolon stand for two parts: what happened, then what to do.
    QVERIFY2(frase.count(QLatin1Char('.')) >= 2 || frase.contains(QLatin1Char(';')), qPrintable(frase));
}

void TestFalhas::textoDoServidorFicaComoEsta_data()
{
    QTest::addColumn<QString>("texto");
    // As the data server writes them: its sentence, then the database's text after the label.
    QTest::newRow("sem banco") << "O servidor de dados não consegue acessar o banco de dados; o administrador deve "
                                  "verificar as configurações do banco de dados do servidor de dados (seção BancoDados "
                                  "de Config_Servidor.ini) e se o banco de dados está disponível.\nDetalhe técnico: "
                                  "Unable to complete network request to host \"127.0.0.1\".";
    QTest::newRow("banco ocupado") << "O banco de dados está ocupado com o trabalho de outro usuário e não pôde ser "
                                      "aberto a tempo; nada foi lido nem gravado. Tente novamente em instantes.\n"
                                      "Detalhe técnico: database is locked";
    QTest::newRow("conflito") << "Outro usuário está alterando os mesmos registros neste momento; esta gravação foi "
                                 "desfeita e nada dela foi gravado. Confira os dados na tela e tente gravar novamente "
                                 "em instantes.\nDetalhe técnico: update conflicts with concurrent update";
}

// A text the data server already wrote for the user gets no second sentence and keeps its
// one "Detalhe técnico:" line.
void TestFalhas::textoDoServidorFicaComoEsta()
{
    QFETCH(QString, texto);
    // The plain string and one wrapped in a DataSetError both come back unchanged. No general
    // sentence is put in front, and the label stays single.
    QCOMPARE(falhas::explica(texto), texto);
    QCOMPARE(falhas::explica(DataSetError(texto)), texto);
    QCOMPARE(falhas::explica(texto).count(QStringLiteral("Detalhe técnico:")), 1);
}

void TestFalhas::semNadaParaGravarFicaComoEsta()
{
    // The dataset's own text for having nothing to save also passes through unchanged.
    QCOMPARE(falhas::explica(ClientDataSet::noChangesText()), ClientDataSet::noChangesText());
}

void TestFalhas::excecoesLevamSuaOrigem()
{
    // An FtpError carries its libcurl code, so the FTP sentence comes without an origin argument.
    const QString ftp =
        falhas::explica(FtpError("Access denied: 530", FtpError::Kind::Failed, 530, CURLE_LOGIN_DENIED));
    QVERIFY2(ftp.startsWith(QStringLiteral("O servidor FTP recusou o usuário ou a senha")), qPrintable(ftp));
    // A DataSetError built with a Failure speaks of the data server; an empty reply gives the
    // dropped-connection sentence.
    const QString leitura =
        falhas::explica(DataSetError(QStringLiteral("Empty reply from server"), curl(CURLE_GOT_NOTHING)));
    QVERIFY2(leitura.startsWith(QStringLiteral("A conexão com o servidor de dados caiu")), qPrintable(leitura));
    // An HttpError's origin is passed in. The web service origin changes the wording for the same
    // unresolved host.
    const QString web = falhas::explica(
        transport::HttpError("Could not resolve host: x", curl(CURLE_COULDNT_RESOLVE_HOST)), Origem::ServicoWeb);
    QVERIFY2(web.startsWith(QStringLiteral("O endereço do serviço web não foi encontrado")), qPrintable(web));
}

void TestFalhas::resultadoIncertoPedeConferencia()
{
    // Given only the detail, the text says the record may have been saved and the list was read
    // again, and ends with the label and the detail.
    const QString t = falhas::resultadoIncerto(QStringLiteral("Empty reply from server"));
    QVERIFY2(t.contains(QStringLiteral("pode ser que o registro tenha sido gravado")) &&
                 t.contains(QStringLiteral("A lista foi lida de novo")) &&
                 t.endsWith(QStringLiteral("\nDetalhe técnico: Empty reply from server")),
             qPrintable(t));
    // Why the fate is not known, and whether the list may be trusted, as it is.
    transport::Failure f{Outcome::Unknown};
    // Each case pairs why the fate is unknown and whether the list was read again with a phrase
    // the text must contain and one it must not.
    const struct {
        transport::FateCheck check;
        bool listaLida;
        const char* diz;
        const char* naoDiz;
    } casos[] = {
        {transport::FateCheck::NoAnswer, true, "nem ela nem a pergunta", "A lista foi lida de novo"},
        {transport::FateCheck::StillRunning, true, "ainda está executando", "A lista foi lida de novo"},
        {transport::FateCheck::ServerRestarted, true, "foi reiniciado", "pode ainda não mostrá-lo"},
        {transport::FateCheck::NoAnswer, false, "A lista não pôde ser lida de novo", "A lista foi lida de novo"},
    };
    for (const auto& c : casos) {
        // One Failure is reused, and only its fate check changes from case to case.
        f.fateCheck = c.check;
        const QString texto = falhas::resultadoIncerto(QStringLiteral("x"), f, c.listaLida);
        QVERIFY2(texto.contains(QString::fromUtf8(c.diz)) && !texto.contains(QString::fromUtf8(c.naoDiz)),
                 qPrintable(texto));
    }
}

// Only a failure before anything left this machine is "not sent"; anything after the
// connection was made may have reached the server.
void TestFalhas::codigosQueNadaEnviam()
{
    for (int code : {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST, CURLE_URL_MALFORMAT})
        QCOMPARE(transport::outcomeOfCurlCode(code), Outcome::NotSent);
    for (int code : {CURLE_OPERATION_TIMEDOUT, CURLE_GOT_NOTHING, CURLE_RECV_ERROR, CURLE_SEND_ERROR,
                     CURLE_PARTIAL_FILE, CURLE_WRITE_ERROR})
        QCOMPARE(transport::outcomeOfCurlCode(code), Outcome::Unknown);
}

QTEST_MAIN(TestFalhas)
#include "test_falhas.moc"
