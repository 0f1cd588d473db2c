/*
 * Turns a failure into a Portuguese sentence for the user, followed by the original text as its
 * technical detail. explica(exception) takes the Failure or curl code carried by a known exception
 * type and hands it to explica(detalhe, falha, origem). That function tries, in a fixed order:
 * libcurl's code, an unreadable answer, the HTTP status, the database's own text (for the data
 * server only) and generic sentences. comDetalhe then appends the detail. resultadoIncerto builds
 * the message for a save whose outcome is unknown, from the FateCheck and whether the list was
 * read again.
 */
#include "Falhas.h"

#include "ClientDataSet.h"
#include "FtpClient.h"
#include "HttpClient.h"
#include "SqlConnection.h"

#include <curl/curl.h>

#include <initializer_list>

namespace falhas {
namespace {

// Each name carries its article, and callers glue a preposition before it: "a%1" gives "ao
// servidor FTP", "d%1" gives "do serviço web" and "n%1" gives "no servidor FTP". ServidorDados
// breaks out to the last return, which also serves any other value.
QString nome(Origem origem)
{
    switch (origem) {
    case Origem::Ftp:
        return QStringLiteral("o servidor FTP");
    case Origem::ServicoWeb:
        return QStringLiteral("o serviço web");
    case Origem::ServidorDados:
        break;
    }
    return QStringLiteral("o servidor de dados");
}

QString maiuscula(QString s)
{
    // Only the first character is raised, for a sentence that starts with the name: "o serviço
    // web" becomes "O serviço web".
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// A case-insensitive substring test that stops at the first mark found; an empty list of marks
// gives false.
bool contem(const QString& texto, std::initializer_list<const char*> marcas)
{
    for (const char* m : marcas)
        if (texto.contains(QLatin1String(m), Qt::CaseInsensitive))
            return true;
    return false;
}

// By libcurl's code; empty when the code tells nothing of its own.
QString porCodigo(int codigo, Origem origem)
{
    // The default case returns empty, so explica goes on to the HTTP status, the database text and
    // the generic sentences.
    const QString quem = nome(origem);
    switch (codigo) {
    case CURLE_COULDNT_CONNECT:
        // %1 appears twice, and arg fills every occurrence, giving "ao servidor de dados" and
        // later "o servidor de dados está ligado".
        return QStringLiteral("Não foi possível conectar a%1: a conexão foi recusada ou ele não está no ar. Verifique "
                              "se %1 está ligado e se o endereço e a porta nas configurações estão corretos; depois "
                              "tente de novo.")
            .arg(quem);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("O endereço d%1 não foi encontrado na rede. Verifique o nome do servidor nas "
                              "configurações e a conexão de rede; depois tente de novo.")
            .arg(quem);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("O endereço d%1 nas configurações não é válido. Corrija-o nas configurações.").arg(quem);
    case CURLE_OPERATION_TIMEDOUT:
        // %1 takes the capitalised name at the start of the sentence and %2 the plain one in the
        // middle.
        return QStringLiteral("%1 não respondeu a tempo (tempo de espera esgotado). Verifique a rede e se %2 está "
                              "funcionando; depois tente de novo.")
            .arg(maiuscula(quem), quem);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("A conexão com %1 caiu antes de a resposta chegar por inteiro. Verifique a rede e tente "
                              "de novo.")
            .arg(quem);
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("%1 recusou o usuário ou a senha. Verifique o usuário e a senha nas configurações.")
            .arg(maiuscula(quem));
    case CURLE_REMOTE_ACCESS_DENIED:
        return QStringLiteral("%1 negou acesso à pasta ou ao arquivo. Verifique a pasta nas configurações e as "
                              "permissões da conta.")
            .arg(maiuscula(quem));
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return QStringLiteral("O arquivo não está disponível n%1. Verifique se ele existe na pasta indicada nas "
                              "configurações.")
            .arg(quem);
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
        return QStringLiteral("%1 recusou o envio do arquivo. Verifique as permissões da conta e o espaço livre no "
                              "servidor; depois tente de novo.")
            .arg(maiuscula(quem));
    case CURLE_QUOTE_ERROR:
        return QStringLiteral("%1 recusou o comando sobre o arquivo. Verifique as permissões da conta.")
            .arg(maiuscula(quem));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        return QStringLiteral("A resposta d%1 veio num formato que o sistema não entende. Verifique se o endereço e a "
                              "porta nas configurações são os do servidor certo.")
            .arg(quem);
    // These codes come from reading or writing this computer's side of the transfer, so the
    // sentence names no server.
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
        return QStringLiteral(
            "Não foi possível ler ou gravar o arquivo neste computador. Verifique o espaço livre e as "
            "permissões da pasta; depois tente de novo.");
    default:
        return {};
    }
}

// By the database's text (SQLite's and Firebird's); empty when none is recognised.
QString porTextoBanco(const QString& t)
{
    // First: a write error names the file too, and is no matter of settings or of the data.
    if (contem(t, {"No space left on device", "database or disk is full", "attempt to write a readonly database",
                   "disk I/O error", "database disk image is malformed", "no permission for",
                   "I/O error during \"write\"", "I/O error during write", "I/O error during \"read\"",
                   "Error while trying to write", "Error while trying to read"}))
        return QStringLiteral(
            "O servidor de dados não conseguiu ler ou gravar o banco de dados por um problema no "
            "disco ou nas permissões do servidor (disco cheio, arquivo só para leitura ou danificado, "
            "falha do disco, usuário do banco de dados sem permissão), não nos dados informados. "
            "Avise o responsável pelo servidor de dados; depois tente de novo.");
    // The groups are tried in order and the first match wins. The write group must come first
    // because "I/O error during \"write\"" also contains "I/O error during", which the open group
    // below would otherwise claim.
    if (contem(t, {"UNIQUE constraint failed", "PRIMARY KEY constraint failed", "violation of PRIMARY or UNIQUE KEY",
                   "attempt to store duplicate value"}))
        return QStringLiteral("Já existe um registro com esse código ou valor, que não pode se repetir. Confira a "
                              "lista e use outro código.");
    if (contem(t, {"NOT NULL constraint failed", "validation error for column"}))
        return QStringLiteral("Falta preencher um campo obrigatório. Preencha todos os campos obrigatórios e grave de "
                              "novo.");
    if (contem(t, {"FOREIGN KEY constraint failed", "violation of FOREIGN KEY"}))
        return QStringLiteral("O registro depende de outro que não existe, ou outros dependem dele. Confira os dados "
                              "ligados a ele e tente de novo.");
    // Texts of a busy or locked database, a lock conflict, a deadlock or a concurrent update all
    // get the same advice to wait and try again.
    if (contem(t, {"database is locked", "database table is locked", "database is busy", "lock conflict", "deadlock",
                   "update conflicts with concurrent update"}))
        return QStringLiteral("O banco de dados está ocupado com a gravação de outro usuário. Aguarde um instante e "
                              "tente de novo.");
    if (contem(t, {"unable to open database", "file is not a database", "BancoDados/BD",
                   "Unable to complete network request", "I/O error during", "Error while trying to open file",
                   "connection rejected by remote interface", "user name and password are not defined",
                   "No database driver is configured", "Unknown database driver"}))
        return QStringLiteral("O servidor de dados não conseguiu abrir o banco de dados. Avise o responsável pelo "
                              "servidor: o banco de dados precisa estar no ar e as configurações do servidor devem "
                              "apontar para ele.");
    // Empty lets explica fall through to its generic sentences.
    return {};
}

QString rotuloDetalhe()
{
    return QStringLiteral("\nDetalhe técnico: ");
}

QString comDetalhe(const QString& frase, const QString& detalhe)
{
    // With no detail, only the sentence is returned, without the "Detalhe técnico" label.
    return detalhe.isEmpty() ? frase : frase + rotuloDetalhe() + detalhe;
}

} // namespace

QString explica(const QString& detalhe, const transport::Failure& falha, Origem origem)
{
    // Our own text with nothing to explain, and a text the data server already wrote for the
    // user (its sentence, then its "Detalhe técnico:"): each as it is.
    if (detalhe == ClientDataSet::noChangesText() || detalhe.contains(rotuloDetalhe()))
        return detalhe;
    // Each step below runs only while frase is still empty, so the first source that yields a
    // sentence decides it.
    const QString quem = nome(origem);
    QString frase = porCodigo(falha.curlCode, origem);
    // An unreadable answer is considered only when libcurl's code told nothing of its own.
    if (frase.isEmpty() && falha.badAnswer)
        frase =
            QStringLiteral("A resposta d%1 veio incompleta ou num formato que o sistema não entende. Verifique se o "
                           "endereço e a porta nas configurações são os do servidor certo e tente de novo.")
                .arg(quem);
    // A 401 gets the same sentence as libcurl's refused login.
    if (frase.isEmpty() && falha.httpStatus == 401)
        frase = QStringLiteral("%1 recusou o usuário ou a senha. Verifique o usuário e a senha nas configurações.")
                    .arg(maiuscula(quem));
    if (frase.isEmpty() && falha.httpStatus == 503)
        frase = QStringLiteral("%1 está atendendo o máximo de conexões que pode. Aguarde um instante e tente de novo.")
                    .arg(maiuscula(quem));
    // Any other status gets a generic refusal. For the web service and 500, this gives "O serviço
    // web recusou o pedido (HTTP 500)…": the first arg fills %1, the second fills %2.
    if (frase.isEmpty() && falha.httpStatus != 0)
        frase = QStringLiteral("%1 recusou o pedido (HTTP %2). Tente de novo em instantes; se continuar, avise o "
                               "responsável pelo servidor.")
                    .arg(maiuscula(quem))
                    .arg(falha.httpStatus);
    // Database text is read only with no curl code and for the data server, so an FTP or web text
    // is never taken for a database refusal. An HTTP status would already have produced a sentence
    // above.
    if (frase.isEmpty() && falha.curlCode == 0 && origem == Origem::ServidorDados)
        frase = porTextoBanco(detalhe);
    // A curl code that porCodigo does not know still gets a communication failure, not a data
    // refusal.
    if (frase.isEmpty() && falha.curlCode != 0)
        frase =
            QStringLiteral("A comunicação com %1 falhou. Verifique a rede e as configurações; depois tente de novo.")
                .arg(quem);
    if (frase.isEmpty() && falha.outcome == transport::Outcome::NotSent)
        frase = QStringLiteral("Não foi possível falar com %1. Verifique as configurações e a rede; depois tente de "
                               "novo.")
                    .arg(quem);
    // Last resort: for the data server, the operation was refused; for the others, the transfer
    // failed.
    if (frase.isEmpty())
        frase = origem == Origem::ServidorDados
                    ? QStringLiteral("O servidor de dados recusou a operação. Confira os dados e tente de novo; se o "
                                     "erro continuar, avise o responsável pelo sistema.")
                    : QStringLiteral("A transferência com %1 falhou. Verifique as configurações e a rede; depois "
                                     "tente de novo.")
                          .arg(quem);
    return comDetalhe(frase, detalhe);
}

QString explica(const QString& detalhe, int codigoCurl, Origem origem)
{
    transport::Failure f;
    f.curlCode = codigoCurl;
    // With no curl code, the outcome is Refused rather than NotSent, so the "Não foi possível
    // falar" sentence does not apply.
    f.outcome = codigoCurl ? transport::outcomeOfCurlCode(codigoCurl) : transport::Outcome::Refused;
    return explica(detalhe, f, origem);
}

QString explica(const std::exception& e, Origem origem)
{
    const QString texto = QString::fromUtf8(e.what());
    // The types that carry a full Failure are tried first. An FtpError carries only a curl code
    // and always names the FTP server, whatever origem was passed.
    if (const auto* d = dynamic_cast<const DataSetError*>(&e))
        return explica(texto, d->failure(), origem);
    if (const auto* p = dynamic_cast<const transport::PoolerError*>(&e))
        return explica(texto, p->failure(), origem);
    if (const auto* h = dynamic_cast<const transport::HttpError*>(&e))
        return explica(texto, h->failure(), origem);
    if (const auto* f = dynamic_cast<const FtpError*>(&e))
        return explica(texto, f->curlCode(), Origem::Ftp);
    // Any other exception gets a default Failure, so only its text and origem guide the later
    // steps.
    return explica(texto, transport::Failure{}, origem);
}

QString resultadoIncerto(const QString& detalhe, const transport::Failure& falha, bool listaLida)
{
    QString porque;
    // The default advice depends on whether the list was read again; NoAnswer and StillRunning
    // replace it below when it was.
    QString lista = listaLida ? QStringLiteral("A lista foi lida de novo do banco de dados; confira se o registro está "
                                               "nela antes de gravar outra vez.")
                              : QStringLiteral("A lista não pôde ser lida de novo; confira se o registro foi gravado "
                                               "quando o servidor de dados voltar a responder, antes de gravar outra "
                                               "vez.");
    switch (falha.fateCheck) {
    case transport::FateCheck::NoAnswer:
        porque = QStringLiteral("A gravação foi enviada ao servidor de dados, mas nem ela nem a pergunta sobre o que "
                                "foi feito dela tiveram resposta: pode ser que o registro tenha sido gravado, ou que "
                                "ainda venha a ser.");
        // Even a list read again may not show a save whose fate is unknown, so the user is told to
        // check later.
        if (listaLida)
            lista = QStringLiteral("A lista lida de novo pode ainda não mostrá-lo: confira a lista mais tarde, "
                                   "quando o servidor de dados responder normalmente, antes de gravar outra vez.");
        break;
    case transport::FateCheck::StillRunning:
        porque = QStringLiteral("O servidor de dados ainda está executando a gravação: pode ser que o registro "
                                "tenha sido gravado quando ela terminar.");
        // A save still running may land after the list was read, hence the wait before checking
        // again.
        if (listaLida)
            lista = QStringLiteral("A lista lida agora pode ainda não mostrá-lo: aguarde um instante e confira a "
                                   "lista de novo antes de gravar outra vez.");
        break;
    case transport::FateCheck::ServerRestarted:
        porque = QStringLiteral("O servidor de dados foi reiniciado enquanto a gravação estava em andamento: pode "
                                "ser que o registro tenha sido gravado.");
        break;
    case transport::FateCheck::NotAsked:
    case transport::FateCheck::NotRun:
        porque = QStringLiteral("A gravação foi enviada ao servidor de dados, mas a resposta não chegou: pode ser "
                                "que o registro tenha sido gravado.");
        break;
    }
    // The reason and the list advice join with one blank, then the technical detail is added.
    return comDetalhe(porque + u' ' + lista, detalhe);
}

} // namespace falhas
