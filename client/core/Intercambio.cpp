/*
 * Builds exchange XML files from an advance's documents and trips, sends them over FTP, and
 * imports the files another installation sent into the prestcontas and viagem tables. An export
 * runs in a fixed order: criaXMLPrestContas, which resets the run's lists and empties the Arquivos
 * folder, then criaXMLPlanilha, ConectarAoServidorFTP, EnviarFTP, recolheNaoEnviados and
 * avisoNaoEnviados. Sent files move to Arquivos/Enviados and unsent ones to Arquivos/Erros. An
 * import first reads and checks a whole file into a Lote (prepara), then writes it through the
 * lote's own query in slices (grava). viagens_ carries the mapping of trip ids from a trips file
 * to the documents file imported after it, which is why processaPastaArquivos imports P files
 * before their D partners.
 */
#include "Intercambio.h"

#include "ClientDataSet.h"
#include "ClientSettings.h"
#include "Dialogs.h"
#include "DisplayFormat.h"
#include "Falhas.h"
#include "SqlConnection.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <memory>

namespace intercambio {

namespace {

// Gives the clock prefix of the status lines EnviarFTP shows, for example "14:05:09 -  Enviando
// dados ...!".
QString horaAtual()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// Maps a table field's type to the column type written into the exchange file; the text size is
// carried separately by dataSetDe.
exchange::DataType tipoNoArquivo(const Field& f)
{
    using exchange::DataType;
    switch (f.type) {
    case FieldType::Integer:
        return DataType::Int32;
    case FieldType::LargeInt:
        return DataType::Int64;
    case FieldType::Float:
        return DataType::Double;
    case FieldType::Text:
        return DataType::AnsiString;
    case FieldType::Memo:
        return DataType::Memo;
    case FieldType::Date:
        return DataType::Date;
    case FieldType::Time:
        return DataType::Time;
    case FieldType::DateTime:
        return DataType::DateTime;
    case FieldType::Blob:
        return DataType::Blob;
    case FieldType::Boolean:
        return DataType::Boolean;
    }
    // Reached only for a FieldType value that none of the cases names; such a column is written as
    // text.
    return DataType::AnsiString;
}

// A query that is reread from the server (or closed when that fails), so that rows it
// was given and that were not written show no more and no change of it stays cached.
void releConsulta(ClientDataSet* q)
{
    // cancel drops an edit in progress so refresh rereads only what the server holds; if either
    // call throws, the query is closed so it shows no stale or unwritten rows.
    try {
        q->cancel();
        q->refresh();
    } catch (const std::exception&) {
        q->close();
    }
}

// Ids of the trips of an advance, in ascending order, read afresh.
QList<qint64> idsViagens(TDM& dm, qint64 solicitacao)
{
    // The local QObject is handed to NovaConsulta as the query's owner, tying the query to this
    // call; Lote uses the same pattern for its queries.
    QObject dono;
    ClientDataSet* q = dm.NovaConsulta(QStringLiteral("qIdsViagens"), &dono);
    q->setSql(QStringLiteral("select id from viagem where idsolicitacao = :psolicitacao order by id"));
    q->paramByName(QStringLiteral("psolicitacao"))->setAsInteger(solicitacao);
    q->open();
    QList<qint64> ids;
    // A query that did not open yields an empty list, the same as an advance with no trips; in
    // grava an empty "before" list makes every id found afterwards count as new.
    if (!q->active())
        return ids;
    const Field* id = q->fieldByName(QStringLiteral("id"));
    // Rows are read by index through value(r, field), without moving the query's cursor.
    for (int r = 0; r < q->recordCount(); ++r)
        ids << q->value(r, id).toLongLong();
    return ids;
}

// How the screens call a column of the exchange files.
QString nomeDoCampo(const QString& coluna)
{
    // The lookup uses the lower-cased name and falls back to the name as given, so "VALORDOC"
    // gives "\"Valor\" (coluna VALORDOC)" and an unknown "xyz" gives "\"xyz\" (coluna xyz)".
    static const QHash<QString, QString> nomes{
        {QStringLiteral("numerodoc"), QStringLiteral("Número do Documento")},
        {QStringLiteral("razaosocial"), QStringLiteral("Razão Social")},
        {QStringLiteral("tipodoc"), QStringLiteral("Tipo do Documento")},
        {QStringLiteral("barras"), QStringLiteral("Chave de acesso")},
        {QStringLiteral("valordoc"), QStringLiteral("Valor")},
        {QStringLiteral("valorissqn"), QStringLiteral("Valor do ISS")},
        {QStringLiteral("cidades"), QStringLiteral("Cidades")},
        {QStringLiteral("local"), QStringLiteral("Local")},
        {QStringLiteral("veiculo"), QStringLiteral("Veículo")},
        {QStringLiteral("motivo"), QStringLiteral("Motivo")},
        {QStringLiteral("motorista"), QStringLiteral("Motorista")},
        {QStringLiteral("participantes"), QStringLiteral("Participantes")},
        {QStringLiteral("obs"), QStringLiteral("Observações")},
    };
    return QStringLiteral("\"%1\" (coluna %2)").arg(nomes.value(coluna.toLower(), coluna), coluna);
}

// The technical text after the user's sentence, never alone.
QString detalhe(const QString& tecnico)
{
    // An empty technical text gives an empty string, so no message ends with a bare "Detalhe
    // técnico:" label.
    return tecnico.isEmpty() ? QString() : QStringLiteral(" Detalhe técnico: ") + tecnico;
}

} // namespace

// The root of the exchange folders, next to the program; Enviados, Erros and Recebidos below are
// subfolders of it.
QString pastaArquivos()
{
    return programFolder() + QStringLiteral("Arquivos/");
}
QString pastaEnviados()
{
    return pastaArquivos() + QStringLiteral("Enviados/");
}
QString pastaErros()
{
    return pastaArquivos() + QStringLiteral("Erros/");
}
QString pastaRecebidos()
{
    return pastaArquivos() + QStringLiteral("Recebidos/");
}

// Slashes are dropped so the commitment number cannot make a subfolder: prefix 'D' and "123/45"
// give "D-12345.xml". The D and P files of one commitment differ only in the prefix, which
// processaPastaArquivos relies on.
QString nomeArquivo(QChar prefixo, const QString& empenho)
{
    QString e = empenho;
    e.remove(u'/');
    return QString(prefixo) + u'-' + e + QStringLiteral(".xml");
}

// A substring test, not a suffix test: "a.XML" and "x.xml.bak" both count as exchange files.
bool ehArquivoIntercambio(const QString& nome)
{
    return nome.contains(QLatin1String(".xml"), Qt::CaseInsensitive);
}

bool ehArquivoDocumentos(const QString& nome)
{
    // Only the first character decides; importa treats any name not starting with 'D' as a trips
    // file.
    return nome.startsWith(u'D');
}

// Checks a name listed by the FTP server before it is used as a local file name or a remote path:
// empty, "." and "..", '/' and '\\', C0 controls, DEL and the C1 range 0x80 to 0x9F are all
// refused.
bool nomeRemotoAceito(const QString& nome)
{
    if (nome.isEmpty() || nome == QLatin1String(".") || nome == QLatin1String(".."))
        return false;
    for (QChar c : nome) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            return false;
    }
    return true;
}

// The user name and password are stored in the ini through Crypt and are passed back through it
// with "D" before they reach the client. The port must parse as an integer: "21" gives 21, while
// an empty or non-numeric value throws EConvertError before setPort.
void leContaFtp(const ConfigIni& ini, FtpClient& ftp)
{
    ftp.setHost(ini.ReadString(QStringLiteral("ftp"), QStringLiteral("host")).toStdString());
    ftp.setUsername(
        Crypt(QStringLiteral("D"), ini.ReadString(QStringLiteral("ftp"), QStringLiteral("username"))).toStdString());
    ftp.setPassword(
        Crypt(QStringLiteral("D"), ini.ReadString(QStringLiteral("ftp"), QStringLiteral("password"))).toStdString());
    const QString porta = ini.ReadString(QStringLiteral("ftp"), QStringLiteral("port"));
    bool ok = false;
    const int p = porta.toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(porta).toStdString());
    ftp.setPort(p);
}

// A status value none of the cases names gives an empty text.
QString textoStatusFtp(FtpClient::Status status)
{
    switch (status) {
    case FtpClient::Status::Connecting:
        return QStringLiteral("Conectando ao servidor ...");
    case FtpClient::Status::Connected:
        return QStringLiteral("Conexão efetuada com sucesso!!");
    case FtpClient::Status::Disconnecting:
        return QStringLiteral("Desconectando do servidor ...");
    case FtpClient::Status::Disconnected:
        return QStringLiteral("Desconexão efetuada com sucesso!");
    case FtpClient::Status::Transfer:
        return QStringLiteral("Transmitindo arquivo ...");
    }
    return {};
}

QString textoBytesCopiados(qint64 bytes)
{
    return QStringLiteral("Bytes copiados ") + QString::number(bytes);
}

// Returns the path the file ended at, or nullopt with the reason written to erro when erro is
// given. With Copia::Substitui an existing copy in the target is deleted first. Otherwise a free
// name is found beside it: if "D-1.xml" is taken it tries "D-1 (2).xml", then "D-1 (3).xml", and
// so on.
std::optional<QString> moveArquivo(const QString& arquivo, const QString& pasta, Copia copia, QString* erro)
{
    const QFileInfo origem(arquivo);
    const auto falha = [&](const QString& motivo) -> std::optional<QString> {
        if (erro)
            *erro = motivo;
        return std::nullopt;
    };
    if (!origem.exists())
        return falha(QStringLiteral("o arquivo %1 não existe").arg(arquivo));
    QDir destino(pasta);
    // mkpath also creates any missing parent folders of the target.
    if (!destino.exists() && !QDir().mkpath(pasta))
        return falha(QStringLiteral("a pasta %1 não pôde ser criada").arg(pasta));
    QString alvo = destino.filePath(origem.fileName());
    if (QFileInfo::exists(alvo)) {
        if (copia == Copia::Substitui) {
            if (!QFile::remove(alvo))
                return falha(QStringLiteral("a cópia anterior %1 não pôde ser apagada").arg(alvo));
        } else {
            // completeBaseName keeps everything before the last dot, so "a.b.xml" becomes base
            // "a.b" with suffix "xml", and a name without a suffix gets no trailing dot.
            const QString base = origem.completeBaseName(), sufixo = origem.suffix();
            for (int n = 2; QFileInfo::exists(alvo); ++n)
                alvo = destino.filePath(
                    QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(sufixo.isEmpty() ? QString() : u'.' + sufixo));
        }
    }
    // rename fails, for example, when source and target are on different file systems. The
    // fallback copies and then removes the original; if the original cannot be removed, the new
    // copy is removed so the file does not end up in both places.
    if (!QFile::rename(arquivo, alvo)) {
        // Another file system: copy, then remove the original.
        if (!QFile::copy(arquivo, alvo))
            return falha(QStringLiteral("o arquivo %1 não pôde ser movido para %2").arg(arquivo, pasta));
        if (!QFile::remove(arquivo)) {
            QFile::remove(alvo);
            return falha(
                QStringLiteral("o arquivo %1 não pôde ser retirado de %2").arg(origem.fileName(), origem.path()));
        }
    }
    return alvo;
}

// Turns a query's current rows into an exchange file named after the query object. Lookup fields
// are skipped, since their values come from other tables. Text columns carry their field size and
// all other columns carry 0. Each row holds the values in the same order as the columns.
exchange::DataSetFile dataSetDe(const ClientDataSet& query)
{
    exchange::DataSetFile d;
    d.tableName = query.objectName();
    QList<const Field*> campos;
    for (int i = 0; i < query.fieldCount(); ++i) {
        const Field* f = query.field(i);
        if (f->isLookup())
            continue;
        campos << f;
        d.columns.push_back({f->name, tipoNoArquivo(*f), f->type == FieldType::Text ? f->size : 0, f->autoInc});
    }
    for (int r = 0; r < query.recordCount(); ++r) {
        QVector<QVariant> linha;
        linha.reserve(campos.size());
        for (const Field* f : campos)
            linha << query.value(r, f);
        d.rows.push_back(linha);
    }
    return d;
}

// ---- Export ------------------------------------------------------------------------------

TExportacao::TExportacao(TDM& dm, FtpClient& ftp, Eventos eventos) : dm_(dm), ftp_(ftp), eventos_(std::move(eventos)) {}

// The status callback is optional; without it, status texts are dropped.
void TExportacao::status(const QString& texto) const
{
    if (eventos_.status)
        eventos_.status(texto);
}

// Always starts a fresh connection, dropping an existing one first. nullopt means connected. On
// failure the technical text is kept in falhaEnvio_ so avisoNaoEnviados can add it later, and the
// user's message is returned.
std::optional<QString> TExportacao::ConectarAoServidorFTP()
{
    try {
        if (ftp_.connected())
            ftp_.disconnect();
        ftp_.connect();
        return std::nullopt;
    } catch (const std::exception& e) {
        falhaEnvio_ = QString::fromUtf8(e.what());
        return QStringLiteral("Erro ao acessar o servidor de internet: ") + falhas::explica(e, falhas::Origem::Ftp);
    }
}

// Starts an export run: it clears the written, unsent and failure records and empties the Arquivos
// folder, so it must come before criaXMLPlanilha, which resets nothing. The documents file is
// written even when qPrestContas has no rows. If salva throws, the name is not recorded, and
// escrevendo_ keeps the data for textoFalhaEscrita.
void TExportacao::criaXMLPrestContas(const QString& empenho)
{
    escritos_.clear();
    naoEnviados_.clear();
    falhaEnvio_.clear();
    ClearDirectory(pastaArquivos());
    status(QStringLiteral("Escrevendo XML da prestação de contas ... Aguarde!!!"));
    const QString nome = nomeArquivo(u'D', empenho);
    const QString caminho = pastaArquivos() + nome;
    // An older file of the same name is removed before the new one is saved.
    if (QFileInfo::exists(caminho))
        QFile::remove(caminho);
    salva(dataSetDe(*dm_.qPrestContas), caminho);
    escritos_ << nome;
}

void TExportacao::criaXMLPlanilha(const QString& empenho, qint64 solicitacao)
{
    status(QStringLiteral("Escrevendo XML das viagens ... Aguarde!!!"));
    const QString nome = nomeArquivo(u'P', empenho);
    const QString caminho = pastaArquivos() + nome;
    if (QFileInfo::exists(caminho))
        QFile::remove(caminho);
    // The guard closes the shared trips query on every way out, including when salva throws, so
    // qViagem is left closed either way.
    ClientDataSet* q = dm_.qViagem;
    struct Fecha {
        ClientDataSet* q;
        ~Fecha() { q->close(); }
    } fecha{q};
    // The query is closed before the parameter is set, so the open below runs with this advance's
    // id.
    q->close();
    q->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(solicitacao);
    q->open();
    // An advance without trips writes no P file, and only the documents file is sent.
    if (q->active() && q->recordCount() > 0) {
        salva(dataSetDe(*q), caminho);
        escritos_ << nome;
    }
}

// The data is kept in escrevendo_ before it is written, so that after exchange::save throws,
// textoFalhaEscrita can find the row the error names.
void TExportacao::salva(exchange::DataSetFile dados, const QString& caminho)
{
    escrevendo_ = std::move(dados);
    exchange::save(escrevendo_, caminho);
}

// Only names recorded in this run whose files are still in the folder are returned, sorted, so
// "D-…" is sent before "P-…".
QStringList TExportacao::pendentes() const
{
    QStringList out;
    for (const QString& nome : escritos_)
        if (ehArquivoIntercambio(nome) && QFileInfo::exists(pastaArquivos() + nome))
            out << nome;
    std::sort(out.begin(), out.end());
    return out;
}

// Does nothing when there is no connection; the files then stay recorded, and recolheNaoEnviados
// moves them to Erros. Each stored file moves to Enviados and leaves escritos_. On an exception
// the loop stops: the file being sent goes to Erros, and any files after it stay in escritos_ for
// recolheNaoEnviados. The pause after the loop happens only when every file was stored.
void TExportacao::EnviarFTP(const QString& pathArquivos)
{
    if (!ftp_.connected())
        return;
    QString enviando;
    try {
        ftp_.changeDir(pathArquivos.toStdString());
        for (const QString& nome : pendentes()) {
            // enviando is set before store and cleared only after the bookkeeping, so the catch
            // knows which file failed. An exception from changeDir leaves it empty, and no file is
            // moved there.
            enviando = nome;
            ftp_.store((pastaArquivos() + nome).toStdString());
            moveArquivo(pastaArquivos() + nome, pastaEnviados(), Copia::Substitui);
            escritos_.removeAll(nome);
            enviando.clear();
            if (eventos_.processarMensagens)
                eventos_.processarMensagens();
        }
        status(horaAtual() + QStringLiteral(" - ") + QStringLiteral(" Enviando dados ...!"));
        if (eventos_.pausa)
            eventos_.pausa(kPausaAposEnvio);
    } catch (const std::exception& e) {
        falhaEnvio_ = QString::fromUtf8(e.what());
        if (!enviando.isEmpty()) {
            moveArquivo(pastaArquivos() + enviando, pastaErros(), Copia::Substitui);
            escritos_.removeAll(enviando);
            naoEnviados_ << enviando;
        }
        status(horaAtual() + QStringLiteral(" - ") + QStringLiteral(" Falha no Envio!"));
        if (eventos_.processarMensagens)
            eventos_.processarMensagens();
    }
}

// Anything still recorded after sending was not stored (no connection, or the loop stopped early).
// It goes to Erros and is reported; names whose file is already gone are dropped without a report.
void TExportacao::recolheNaoEnviados()
{
    for (const QString& nome : escritos_)
        if (QFileInfo::exists(pastaArquivos() + nome)) {
            moveArquivo(pastaArquivos() + nome, pastaErros(), Copia::Substitui);
            naoEnviados_ << nome;
        }
    escritos_.clear();
}

// The names are sorted and joined in Portuguese: {"P-1.xml","D-1.xml"} gives "D-1.xml e P-1.xml"
// with the plural sentence, and three names give "A, B e C". The last technical failure is
// appended through detalhe.
std::optional<QString> TExportacao::avisoNaoEnviados() const
{
    if (naoEnviados_.isEmpty())
        return std::nullopt;
    QStringList nomes = naoEnviados_;
    std::sort(nomes.begin(), nomes.end());
    const bool um = nomes.size() == 1;
    const QString lista =
        um ? nomes.front()
           : nomes.mid(0, nomes.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" e ") + nomes.back();
    return (um ? QStringLiteral("O arquivo %1 não foi enviado ao servidor FTP e está guardado na pasta "
                                "Arquivos/Erros; a outra instalação não o recebeu.")
               : QStringLiteral("Os arquivos %1 não foram enviados ao servidor FTP e estão guardados na pasta "
                                "Arquivos/Erros; a outra instalação não os recebeu."))
               .arg(lista) +
           QStringLiteral(" Verifique a conexão e se a conta FTP pode gravar na pasta de intercâmbio, e depois "
                          "clique em \"Exportar Dados\" nesta prestação de contas para enviar os dados de novo.") +
           detalhe(falhaEnvio_);
}

// A row number inside the data being written means the data itself could not be written, so the
// message names the document or trip and the field to correct. Any other error is taken as a disk
// or folder problem. The presence of a "numerodoc" column decides between document and trip
// wording.
QString TExportacao::textoFalhaEscrita(const exchange::ExchangeError& erro) const
{
    if (erro.row() >= 0 && erro.row() < escrevendo_.rowCount()) {
        // The sender's data, not the disk: the user corrects the row and exports again.
        const exchange::DataSetFile& d = escrevendo_;
        // A column the file lacks gives an empty QVariant instead of indexing past the row.
        const auto valor = [&](const char* coluna) {
            const int i = d.indexOf(QString::fromLatin1(coluna));
            return i < 0 ? QVariant() : d.rows[erro.row()][i];
        };
        // A text as the message can show it: what cannot be seen becomes "?".
        const auto visivel = [&](const char* coluna) {
            // trimmed first removes spaces, tabs and line breaks at the ends; the loop then marks
            // any control character left inside, so "AB\tC" shows as "AB?C".
            QString t = valor(coluna).toString().trimmed();
            for (QChar& c : t)
                if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                    c = u'?';
            return t;
        };
        const bool documentos = d.indexOf(QStringLiteral("numerodoc")) >= 0;
        const QString oque = documentos ? QStringLiteral("O documento número \"%1\" de %2 (%3)")
                                              .arg(visivel("numerodoc"), fmt::dateToStr(valor("datadoc").toDate()),
                                                   visivel("razaosocial"))
                                        : QStringLiteral("A viagem de %1 a %2 (%3)")
                                              .arg(fmt::dateToStr(valor("dtsaida").toDate()),
                                                   fmt::dateToStr(valor("dtchegada").toDate()), visivel("cidades"));
        // The column named by the error is looked up through the same helper. A text value means
        // the fault is an invisible character; any other type is described only as "um valor".
        const QVariant v = valor(erro.column().toLatin1().constData());
        const bool texto = v.typeId() == QMetaType::QString;
        return oque +
               QStringLiteral(" tem no campo %1 %2 que o arquivo de intercâmbio não pode levar, e nada foi "
                              "enviado. Corrija esse campo %3 nesta prestação de contas e depois clique em \"Exportar "
                              "Dados\" de novo.")
                   .arg(nomeDoCampo(erro.column()),
                        texto ? QStringLiteral("um caractere de controle (um caractere invisível, vindo por exemplo de "
                                               "um texto colado)")
                              : QStringLiteral("um valor"),
                        documentos ? QStringLiteral("do documento") : QStringLiteral("da viagem")) +
               detalhe(erro.reason());
    }
    return QStringLiteral("Não foi possível gravar o arquivo de intercâmbio %1 na pasta Arquivos, e nada foi enviado. "
                          "Verifique se a pasta Arquivos existe ao lado do programa, se é permitido gravar nela e se "
                          "há espaço em disco, e depois clique em \"Exportar Dados\" nesta prestação de contas.")
               .arg(erro.fileName()) +
           detalhe(erro.reason());
}

// ---- Import ------------------------------------------------------------------------------

namespace {

using exchange::Kind;

// One column the import reads: indice is set by prepara from the file (-1 until then), and campo
// from the probe query of the table.
struct Coluna {
    const char* nome;
    Kind tipo;
    int indice = -1;              // in the file
    const Field* campo = nullptr; // in the table
};

// The order matters: idsolicitacao comes first for documents and last for trips, and prepara takes
// colSolicitacao from front() or back() accordingly.
std::vector<Coluna> colunasImportadas(bool documentos)
{
    if (documentos)
        return {{"idsolicitacao", Kind::Integer}, {"datadoc", Kind::Date},     {"numerodoc", Kind::Text},
                {"razaosocial", Kind::Text},      {"tipodoc", Kind::Text},     {"barras", Kind::Text},
                {"valordoc", Kind::Float},        {"idviagem", Kind::Integer}, {"valorissqn", Kind::Float}};
    return {{"dtsaida", Kind::Date},         {"dtchegada", Kind::Date}, {"cidades", Kind::Text},
            {"local", Kind::Text},           {"motivo", Kind::Text},    {"obs", Kind::Text},
            {"participantes", Kind::Text},   {"veiculo", Kind::Text},   {"motorista", Kind::Text},
            {"idsolicitacao", Kind::Integer}};
}

// Says whether a table field can receive a value of the file's kind; an Integer from the file fits
// either an Integer or a LargeInt field, and a Date fits Date or DateTime.
bool tipoCompativel(Kind k, FieldType t)
{
    switch (k) {
    case Kind::Integer:
        return t == FieldType::Integer || t == FieldType::LargeInt;
    case Kind::Float:
        return t == FieldType::Float;
    case Kind::Date:
        return t == FieldType::Date || t == FieldType::DateTime;
    case Kind::Text:
        return t == FieldType::Text || t == FieldType::Memo;
    }
    return false;
}

// A file's value as the import writes it: a null number reads 0, a null text "", a
// missing date stays null.
QVariant valorDoArquivo(const exchange::DataSetFile& dados, int linha, const Coluna& c)
{
    switch (c.tipo) {
    case Kind::Integer:
        return QVariant::fromValue(dados.integer(linha, c.indice));
    case Kind::Float:
        return dados.real(linha, c.indice);
    case Kind::Date: {
        const QDate d = dados.date(linha, c.indice);
        // An unreadable or missing date becomes a null QVariant, so problemaDoValor treats it as
        // absent and refuses it only when the field is required.
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case Kind::Text:
        return dados.text(linha, c.indice);
    }
    return {};
}

// The largest amount a document holds: 15 digits with the centavos, as the document boxes
// take them (and as a double holds them exactly); beyond it a sum of a few documents
// would no longer be a number.
constexpr double kMaiorValor = 9999999999999.99;
// The format used to show the limit in the refusal message, with thousands grouping and two
// decimals.
const QString kFormatoValor = QStringLiteral("###,###,##0.00");
// Dates of documents and trips: the years an advance of this register can have.
const QDate kPrimeiraData(1900, 1, 1);
// Both bounds are accepted, because problemaDoValor compares with strict < and >.
const QDate kUltimaData(2099, 12, 31);

// What the table would refuse of a value, or nothing.
std::optional<QString> problemaDoValor(const QVariant& v, const Coluna& c, const QString& tabela)
{
    const Field& f = *c.campo;
    if (!v.isValid() || v.isNull())
        return f.required
                   ? std::optional<QString>(
                         QStringLiteral("não tem \"%1\", que a tabela %2 exige").arg(QLatin1String(c.nome), tabela))
                   : std::nullopt;
    if (c.tipo == Kind::Integer && f.type == FieldType::Integer) {
        const qint64 n = v.toLongLong();
        if (n < INT32_MIN || n > INT32_MAX)
            return QStringLiteral("tem em \"%1\" o número %2, fora do que a tabela %3 guarda")
                .arg(QLatin1String(c.nome))
                .arg(n)
                .arg(tabela);
    }
    if (c.tipo == Kind::Integer && QLatin1String(c.nome) == QLatin1String("idsolicitacao") && v.toLongLong() < 0)
        return QStringLiteral("tem em \"%1\" o número %2, e nenhuma solicitação tem número negativo")
            .arg(QLatin1String(c.nome))
            .arg(v.toLongLong());
    if (c.tipo == Kind::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > kMaiorValor)
            return QStringLiteral("tem em \"%1\" o valor %2, e um documento aceita valores de até %3")
                .arg(QLatin1String(c.nome), fmt::floatToStr(d), fmt::formatFloat(kFormatoValor, kMaiorValor));
    }
    if (c.tipo == Kind::Date) {
        const QDate d = v.toDate();
        if (d < kPrimeiraData || d > kUltimaData)
            return QStringLiteral("tem em \"%1\" a data %2, fora das datas aceitas (de %3 a %4)")
                .arg(QLatin1String(c.nome), fmt::dateToStr(d), fmt::dateToStr(kPrimeiraData),
                     fmt::dateToStr(kUltimaData));
    }
    if (c.tipo == Kind::Text && f.type == FieldType::Text && f.size > 0 && v.toString().size() > f.size)
        return QStringLiteral("tem em \"%1\" um texto de %2 caracteres, e a tabela %3 guarda até %4")
            .arg(QLatin1String(c.nome))
            .arg(v.toString().size())
            .arg(tabela)
            .arg(f.size);
    return std::nullopt;
}

// Joins the numbers with commas, so {3, 7} gives "3,7". The result goes into an SQL "in (...)"
// list and holds only the digits and signs of integers.
QString listaNumeros(const QList<qint64>& numeros)
{
    QStringList out;
    for (qint64 n : numeros)
        out << QString::number(n);
    return out.join(u',');
}

// Appended to refusals of the file's content, where only a new export from the sender helps.
const QString kNadaGravado = QStringLiteral(" Nada foi gravado; peça ao remetente que exporte os dados novamente.");
const QString kGrupoLocal = QStringLiteral("\"Importar Arquivo XML (diretório local)\"");

// Where the file stays, and what to do once the cause is gone.
QString ondeFica(Origem origem, const QString& depoisDeResolver)
{
    switch (origem) {
    case Origem::Servidor:
        return QStringLiteral(" O arquivo continua no servidor FTP: %1 processe-o de novo.").arg(depoisDeResolver);
    case Origem::Recebidos:
        return QStringLiteral(" O arquivo foi guardado na pasta Arquivos/Recebidos: %1 importe-o de lá pelo grupo %2.")
            .arg(depoisDeResolver, kGrupoLocal);
    case Origem::Local:
        break;
    }
    QString passo = depoisDeResolver;
    passo[0] = passo[0].toUpper();
    return QStringLiteral(" %1 importe-o de novo.").arg(passo);
}

// For Local nothing is added, since the user still has the chosen file.
QString ondeFicaRecusado(Origem origem)
{
    switch (origem) {
    case Origem::Servidor:
        return QStringLiteral(" O arquivo continua no servidor FTP; apague-o com o botão \"X\" quando o novo chegar.");
    case Origem::Recebidos:
        return QStringLiteral(" O arquivo recusado foi guardado na pasta Arquivos/Recebidos.");
    case Origem::Local:
        break;
    }
    return {};
}

} // namespace

// A file read and checked whole, ready to be written through a query of its own.
struct TImportacao::Lote {
    QObject dono;
    ClientDataSet* q = nullptr; // the table's columns as the data server reports them, no rows
    exchange::DataSetFile dados;
    std::vector<Coluna> colunas;
    int idRemetente = -1; // trips: the sender's id of each row
    int colSolicitacao = -1;
    QList<qint64> solicitacoes; // the advances the file names, ascending
    QString tabela;
};

TImportacao::TImportacao(TDM& dm) : dm_(dm) {}
TImportacao::~TImportacao() = default;

// Imports a documents file; nothing but the flag passed to grava differs from gravaPlanilhaViagem.
bool TImportacao::gravaPrestContas(const QString& arquivo, Origem origem)
{
    return grava(arquivo, true, origem);
}

bool TImportacao::gravaPlanilhaViagem(const QString& arquivo, Origem origem)
{
    return grava(arquivo, false, origem);
}

// Only the name's first letter picks the table, as ehArquivoDocumentos decides.
bool TImportacao::importa(const QString& arquivo, Origem origem)
{
    return ehArquivoDocumentos(QFileInfo(arquivo).fileName()) ? gravaPrestContas(arquivo, origem)
                                                              : gravaPlanilhaViagem(arquivo, origem);
}

// A blank path or one that is not a regular file is refused with a message before anything is
// read.
bool TImportacao::importaLocal(const QString& caminho)
{
    if (caminho.trimmed().isEmpty()) {
        Dialogs::Mensagem(QStringLiteral("Nenhum arquivo foi escolhido para importar. Escolha o arquivo com o botão "
                                         "\"...\" e clique em \"Processar\" de novo."));
        return false;
    }
    if (!QFileInfo(caminho).isFile()) {
        Dialogs::Mensagem(QStringLiteral("O arquivo %1 não foi encontrado; nada foi importado. Verifique o nome e a "
                                         "pasta, ou escolha o arquivo com o botão \"...\", e clique em \"Processar\" "
                                         "de novo.")
                              .arg(caminho));
        return false;
    }
    return importa(caminho, Origem::Local);
}

// Runs the whole check of prepara, including its queries to the data server, and throws the Lote
// away. baixaEApaga uses it to decide whether the server's copy may be deleted.
std::optional<QString> TImportacao::verifica(const QString& arquivo, Origem origem)
{
    QString recusa;
    if (prepara(arquivo, ehArquivoDocumentos(QFileInfo(arquivo).fileName()), origem, recusa))
        return std::nullopt;
    return recusa;
}

// The progress callback is optional; without it, progress texts are dropped.
void TImportacao::avisa(const QString& texto) const
{
    if (progresso_)
        progresso_(texto);
}

// Returns a Lote ready to write, or nullptr with recusa set. The steps are: load the file up to
// kMaxArquivoBytes, map its columns, refuse an empty file, probe the table's shape, check every
// value, collect the advances the file names, and refuse any that are closed. Each probe selects
// "where 1 = 0", which fetches the columns and no rows.
std::unique_ptr<TImportacao::Lote> TImportacao::prepara(const QString& arquivo, bool documentos, Origem origem,
                                                        QString& recusa)
{
    auto lote = std::make_unique<Lote>();
    const QString nome = QFileInfo(arquivo).fileName();
    avisa(QStringLiteral("Lendo o arquivo %1 ... Aguarde!!!").arg(nome));
    lote->tabela = documentos ? QStringLiteral("prestcontas") : QStringLiteral("viagem");
    lote->colunas = colunasImportadas(documentos);
    // The file, read whole, with the columns the import takes.
    try {
        lote->dados = exchange::load(arquivo, kMaxArquivoBytes);
        for (Coluna& c : lote->colunas)
            c.indice = lote->dados.column(QString::fromLatin1(c.nome), c.tipo);
        // Trips only: the sender's own id of each row is kept when the file carries it, so grava
        // can map it to the id given here.
        if (!documentos && lote->dados.indexOf(QStringLiteral("id")) >= 0)
            lote->idRemetente = lote->dados.column(QStringLiteral("id"), Kind::Integer);
    } catch (const exchange::ExchangeError& e) {
        // A refused file cannot be fixed by retrying, so it gets the advice for the sender. Any
        // other load error is a read problem, and the advice is to retry once it is cleared.
        if (e.problem() == exchange::ExchangeError::Problem::Refused)
            recusa = e.message() + kNadaGravado + ondeFicaRecusado(origem);
        else
            recusa = e.message() + QStringLiteral(" Nada foi gravado.") +
                     ondeFica(origem, QStringLiteral("verifique se o arquivo existe e se pode ser lido, e"));
        return nullptr;
    }
    // Depends on the column order set in colunasImportadas.
    lote->colSolicitacao = documentos ? lote->colunas.front().indice : lote->colunas.back().indice;
    // A file without rows is refused like any other, before the server's copy is deleted.
    if (lote->dados.rowCount() == 0) {
        recusa = QStringLiteral("ERRO!! O arquivo %1 não tem nenhuma linha; nada foi gravado.").arg(nome) +
                 ondeFicaRecusado(origem);
        return nullptr;
    }

    // The table's columns as the data server reports them.
    QStringList nomes;
    for (const Coluna& c : lote->colunas)
        nomes << QString::fromLatin1(c.nome);
    lote->q = dm_.NovaConsulta(QStringLiteral("qImportacao"), &lote->dono);
    // The query lists id and exactly the imported columns, and its updates target the table
    // itself; grava appends rows to it.
    lote->q->setSql(
        QStringLiteral("select id, %1 from %2 where 1 = 0").arg(nomes.join(QStringLiteral(", ")), lote->tabela));
    lote->q->setUpdateTableName(lote->tabela);
    const auto semServidor = [&](const QString& tecnico) {
        recusa = QStringLiteral("ERRO!! Não foi possível ler a tabela %1 no servidor de dados; o arquivo %2 não foi "
                                "importado e nada dele foi gravado.")
                     .arg(lote->tabela, nome) +
                 ondeFica(origem, QStringLiteral("verifique a conexão com o servidor de dados e")) + detalhe(tecnico);
    };
    // Opens a query of the check; false (and the refusal set) when the data server fails.
    const auto abre = [&](ClientDataSet* q) {
        try {
            q->open();
        } catch (const std::exception& e) {
            semServidor(QString::fromUtf8(e.what()));
            return false;
        }
        // An open that throws nothing but leaves the query inactive is also a server failure; the
        // technical text is the connection's last error, or empty when there is no connection.
        if (!q->active())
            semServidor(QString::fromStdString(q->connection() ? q->connection()->lastError() : std::string()));
        return q->active();
    };
    if (!abre(lote->q))
        return nullptr;
    QStringList forma;
    for (Coluna& c : lote->colunas) {
        c.campo = lote->q->findField(QString::fromLatin1(c.nome));
        // A column that is missing, of the wrong kind or read-only could not be written, so it is
        // reported as not the expected one.
        if (!c.campo || !tipoCompativel(c.tipo, c.campo->type) || c.campo->readOnly)
            forma << QStringLiteral("a coluna \"%1\" não é a esperada").arg(QLatin1String(c.nome));
    }
    // A required column the import does not fill would refuse every row: every column of
    // the table is looked at, not only those the import writes.
    const Field* id = lote->q->findField(QStringLiteral("id"));
    ClientDataSet* todas = dm_.NovaConsulta(QStringLiteral("qImportacaoColunas"), &lote->dono);
    todas->setSql(QStringLiteral("select * from %1 where 1 = 0").arg(lote->tabela));
    if (!abre(todas))
        return nullptr;
    for (int i = 0; i < todas->fieldCount(); ++i) {
        const Field* f = todas->field(i);
        // Names are compared case-insensitively. id and auto-numbered columns are skipped, because
        // the database fills them.
        if (f->name.compare(QLatin1String("id"), Qt::CaseInsensitive) != 0 && f->required && !f->autoInc &&
            !nomes.contains(f->name, Qt::CaseInsensitive))
            forma << QStringLiteral("a coluna \"%1\" é exigida e o arquivo não a traz").arg(f->name);
    }
    // The import never writes id, so only a column numbered by the database gives the new rows
    // their ids.
    if (!id || !id->autoInc)
        forma << QStringLiteral("a coluna \"id\" não é numerada pelo banco de dados");
    if (!forma.isEmpty()) {
        recusa = QStringLiteral("ERRO!! A tabela %1 do banco de dados não tem a forma que a importação espera (%2); o "
                                "arquivo %3 não foi importado e nada dele foi gravado. Chame o suporte técnico.")
                     .arg(lote->tabela, forma.join(QStringLiteral("; ")), nome) +
                 (origem == Origem::Servidor    ? QStringLiteral(" O arquivo continua no servidor FTP.")
                  : origem == Origem::Recebidos ? QStringLiteral(" O arquivo foi guardado na pasta Arquivos/Recebidos.")
                                                : QString());
        return nullptr;
    }

    // Every value against its column, before anything is sent: the data server writes in
    // batches of 100 rows, and a row it refused would leave the batches before it written.
    QSet<qint64> solicitacoes;
    for (int r = 0; r < lote->dados.rowCount(); ++r) {
        // A progress text every kLinhasPorAviso rows, counted from the first row: r = 0 shows
        // "linha 1".
        if (r % kLinhasPorAviso == 0)
            avisa(QStringLiteral("Conferindo o arquivo %1: linha %2 de %3 ... Aguarde!!!")
                      .arg(nome)
                      .arg(r + 1)
                      .arg(lote->dados.rowCount()));
        // Each row's advance goes into a set, so a file with many rows of one advance names it
        // once.
        solicitacoes.insert(lote->dados.integer(r, lote->colSolicitacao));
        for (const Coluna& c : lote->colunas)
            if (const auto problema = problemaDoValor(valorDoArquivo(lote->dados, r, c), c, lote->tabela)) {
                // Built through ExchangeError so it reads like the other file errors; the row
                // number shown is 1-based.
                recusa =
                    exchange::ExchangeError(nome, QStringLiteral("a linha %1 %2").arg(r + 1).arg(*problema)).message() +
                    kNadaGravado + ondeFicaRecusado(origem);
                return nullptr;
            }
    }
    // Sorted, so the SQL list and the message name the advances in ascending order.
    lote->solicitacoes = QList<qint64>(solicitacoes.cbegin(), solicitacoes.cend());
    std::sort(lote->solicitacoes.begin(), lote->solicitacoes.end());

    // No document or trip joins an expense report closed here.
    if (!lote->solicitacoes.isEmpty()) {
        ClientDataSet* a = dm_.NovaConsulta(QStringLiteral("qImportacaoAdiantamentos"), &lote->dono);
        // Looks up the advances of this file that are already closed ('F') in this installation.
        a->setSql(QStringLiteral("select solicitacao, empenho, ano from adiantamento where status = 'F' and "
                                 "solicitacao in (%1) order by solicitacao")
                      .arg(listaNumeros(lote->solicitacoes)));
        if (!abre(a))
            return nullptr;
        QStringList fechados;
        for (int r = 0; r < a->recordCount(); ++r)
            fechados << QStringLiteral("do empenho %1/%2 (solicitação %3)")
                            .arg(a->value(r, a->fieldByName(QStringLiteral("empenho"))).toLongLong())
                            .arg(a->value(r, a->fieldByName(QStringLiteral("ano"))).toLongLong())
                            .arg(fmt::formatFloat(
                                QStringLiteral("0###/######"),
                                double(a->value(r, a->fieldByName(QStringLiteral("solicitacao"))).toLongLong())));
        if (!fechados.isEmpty()) {
            recusa = QStringLiteral("O arquivo %1 não foi importado: a prestação de contas do adiantamento %2 está "
                                    "encerrada nesta instalação, e documentos e viagens não são acrescentados a uma "
                                    "prestação encerrada. Nada do arquivo foi gravado.")
                         .arg(nome, fechados.join(QStringLiteral(", do adiantamento "))) +
                     ondeFica(origem, QStringLiteral("se ele deve entrar, reabra a prestação de contas e"));
            // Only a copy on the server can be deleted with the "X" button, so the advice is added
            // only there.
            if (origem == Origem::Servidor)
                recusa += QStringLiteral(" Se não deve, apague-o com o botão \"X\".");
            return nullptr;
        }
    }
    return lote;
}

// Checks the file through prepara, then appends and applies its rows in slices of kLinhasPorEnvio.
// After that it rereads the shared query if that can be done without losing anything, and reports
// the result. On success it records the new trip ids in viagens_ for a documents file imported
// later. Returns true only when every row was applied.
bool TImportacao::grava(const QString& arquivo, bool documentos, Origem origem)
{
    QString recusa;
    const std::unique_ptr<Lote> lote = prepara(arquivo, documentos, origem, recusa);
    if (!lote) {
        Dialogs::Mensagem(recusa);
        return false;
    }
    const QString nome = QFileInfo(arquivo).fileName();
    const exchange::DataSetFile& dados = lote->dados;

    // Trips: the ids each advance already has, to tell the new ones apart afterwards.
    QHash<qint64, QList<qint64>> antes;
    QHash<qint64, QList<int>> linhasPorSolicitacao;
    // Only trips files carrying the sender's ids need the ids each advance had before, so the new
    // ones can be told apart afterwards.
    if (!documentos && lote->idRemetente >= 0) {
        for (int r = 0; r < dados.rowCount(); ++r)
            linhasPorSolicitacao[dados.integer(r, lote->colSolicitacao)] << r;
        for (auto it = linhasPorSolicitacao.cbegin(); it != linhasPorSolicitacao.cend(); ++it)
            antes[it.key()] = idsViagens(dm_, it.key());
    }
    // How many rows of these advances the table holds, to tell afterwards what a failure left.
    const auto contaLinhas = [&]() -> std::optional<qint64> {
        if (lote->solicitacoes.isEmpty())
            return 0;
        try {
            ClientDataSet* c = dm_.NovaConsulta(QStringLiteral("qImportacaoConta"), &lote->dono);
            c->setSql(QStringLiteral("select count(*) as n from %1 where idsolicitacao in (%2)")
                          .arg(lote->tabela, listaNumeros(lote->solicitacoes)));
            c->open();
            if (c->active() && c->recordCount() == 1)
                return c->value(0, c->field(0)).toLongLong();
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    const std::optional<qint64> linhasAntes = contaLinhas();

    // The rows go into the import's own query: no window's grid follows it, and whatever
    // happens nothing of the file is left in a shared query for a later save to write.
    ClientDataSet* q = lote->q;
    int semViagem = 0;
    // Sent in slices, with the window repainting between them; the data server commits every
    // 100 rows anyway, so a failure leaves the same kind of partial write, told below.
    const int total = dados.rowCount();
    QString erro;
    bool gravou = true;
    // Each pass appends one slice and applies it. A false from applyUpdates ends the loop, and the
    // rows of earlier slices stay written.
    for (int inicio = 0; gravou && inicio < total; inicio += kLinhasPorEnvio) {
        const int fim = std::min(total, inicio + kLinhasPorEnvio);
        try {
            for (int r = inicio; r < fim; ++r) {
                if (r % kLinhasPorAviso == 0)
                    avisa(QStringLiteral("Preparando o arquivo %1: linha %2 de %3 ... Aguarde!!!")
                              .arg(nome)
                              .arg(r + 1)
                              .arg(total));
                q->append();
                for (const Coluna& c : lote->colunas) {
                    QVariant v = valorDoArquivo(dados, r, c);
                    // A document's non-zero idviagem is the sender's trip id; it is translated
                    // through viagens_, keyed by advance and sender id. For example, if a trips
                    // import recorded {12, 5} -> 840, a row of advance 12 with idviagem 5 gets
                    // 840. Without a match the link is set to 0 and counted for the notice at the
                    // end.
                    if (documentos && QLatin1String(c.nome) == QLatin1String("idviagem") && v.toLongLong() != 0) {
                        const auto it = viagens_.constFind({dados.integer(r, lote->colSolicitacao), v.toLongLong()});
                        if (it == viagens_.constEnd()) {
                            ++semViagem;
                            v = QVariant::fromValue(qint64(0));
                        } else {
                            v = QVariant::fromValue(*it);
                        }
                    }
                    // A null QVariant (a missing date) is set as is, so the field stays null.
                    q->fieldByName(QString::fromLatin1(c.nome))->setValue(v);
                }
                q->post();
            }
        } catch (const std::exception& e) {
            // Before the first applyUpdates nothing has reached the server, so the import ends as
            // a plain failure with nothing written. In a later slice, the earlier slices are
            // already applied and the partial write is reported below.
            if (inicio == 0) {
                Dialogs::Mensagem(
                    QStringLiteral("ERRO!! O arquivo %1 não foi importado e nada dele foi gravado.").arg(nome) +
                    ondeFica(origem, QStringLiteral("depois de resolver o problema,")) +
                    detalhe(QString::fromUtf8(e.what())));
                return false;
            }
            // The slices before were written: told as a failure midway.
            erro = QString::fromUtf8(e.what());
            gravou = false;
            break;
        }
        avisa(QStringLiteral("Gravando as linhas %1 a %2 de %3 do arquivo %4 no servidor de dados ... Aguarde!!!")
                  .arg(inicio + 1)
                  .arg(fim)
                  .arg(total)
                  .arg(nome));
        // On failure applyUpdates returns false and leaves the server's text in erro.
        gravou = q->applyUpdates(erro);
    }
    // A shared query that is open shows what the database holds now: read once, so its
    // grid is measured once.
    ClientDataSet* compartilhada = documentos ? dm_.qPrestContas : dm_.qViagem;
    // The query is reread only while it is browsing with no pending changes, because releConsulta
    // cancels and refreshes, which would throw away the user's unsaved work.
    if (compartilhada->active() && compartilhada->state() == ClientDataSet::State::Browse &&
        compartilhada->pendingChangeCount() == 0) {
        avisa(documentos ? QStringLiteral("Lendo de novo os documentos ... Aguarde!!!")
                         : QStringLiteral("Lendo de novo as viagens ... Aguarde!!!"));
        releConsulta(compartilhada);
    }
    avisa(QStringLiteral("--"));
    if (!gravou) {
        // How many rows of the file the table holds now, counted afresh: after an unknown
        // outcome the server has answered the question of the write's fate by now, or not at all.
        const bool incerto = q->lastApplyFailure().unknown();
        const std::optional<qint64> linhasDepois = contaLinhas();
        const QString oque = documentos ? QStringLiteral("os documentos") : QStringLiteral("as viagens");
        const QString deNovo =
            QStringLiteral("antes de importá-lo de novo, porque importar de novo acrescenta todas as "
                           "linhas outra vez.");
        QString situacao;
        // If either count is missing, the rows left behind cannot be told.
        if (!linhasAntes || !linhasDepois)
            situacao = QStringLiteral("Não foi possível saber se alguma linha do arquivo ficou gravada: confira %1 do "
                                      "adiantamento %2")
                           .arg(oque, deNovo);
        else if (*linhasDepois > *linhasAntes)
            situacao = QStringLiteral("%1 das %2 linhas do arquivo %3 (o servidor de dados grava de 100 em 100 "
                                      "linhas): confira %4 do adiantamento e apague as que sobraram %5")
                           .arg(*linhasDepois - *linhasAntes)
                           .arg(dados.rowCount())
                           .arg(incerto ? QStringLiteral("estão gravadas agora") : QStringLiteral("ficaram gravadas"),
                                oque, deNovo);
        else if (incerto)
            situacao = QStringLiteral("Nenhuma linha do arquivo aparece gravada agora, mas a gravação ainda pode "
                                      "terminar: confira %1 do adiantamento mais tarde, %2")
                           .arg(oque, deNovo);
        else
            situacao = QStringLiteral("Nenhuma linha do arquivo aparece gravada agora; se a falha foi de conexão ou de "
                                      "tempo esgotado, confira %1 do adiantamento antes de importá-lo de novo.")
                           .arg(oque);
        QString onde;
        if (origem == Origem::Recebidos)
            onde = QStringLiteral(" O arquivo foi guardado na pasta Arquivos/Recebidos; importe-o de lá pelo grupo %1 "
                                  "quando for o caso.")
                       .arg(kGrupoLocal);
        // The uncertain case ends with a warning instead of an error, with the import's own
        // account first and the save's account from falhas::resultadoIncerto after it.
        if (incerto) {
            // The rows whose save got no answer may be in the database: nothing of the file
            // is sent again by itself; the import's own account comes first, then the save's.
            Dialogs::Aviso(QStringLiteral("O arquivo %1 foi enviado ao servidor de dados, mas a gravação não teve "
                                          "resposta. ")
                               .arg(nome) +
                           situacao + onde + u'\n' +
                           falhas::resultadoIncerto(erro, q->lastApplyFailure(), compartilhada->active()));
            return false;
        }
        Dialogs::Mensagem(QStringLiteral("ERRO!! O servidor de dados não gravou o arquivo %1. ").arg(nome) + situacao +
                          onde + detalhe(erro));
        return false;
    }
    Dialogs::Aviso(QStringLiteral("Operação Realizada!!"), Dialogs::Icon::Information);

    // The new ids of each advance are paired with the file's rows in order, because the appended
    // rows receive ascending ids in the file's order. For example, advance 12 with ids {1, 2}
    // before and {1, 2, 9, 10} after, and file rows 0 and 3 carrying sender ids 5 and 6, gives
    // {12, 5} -> 9 and {12, 6} -> 10.
    if (!documentos && lote->idRemetente >= 0) {
        for (auto it = linhasPorSolicitacao.cbegin(); it != linhasPorSolicitacao.cend(); ++it) {
            const QList<qint64> depois = idsViagens(dm_, it.key());
            const QSet<qint64> velhos(antes[it.key()].cbegin(), antes[it.key()].cend());
            QList<qint64> novos;
            for (qint64 id : depois)
                if (!velhos.contains(id))
                    novos << id;
            // Only when exactly our rows came in is the order of the ids theirs.
            if (novos.size() != it.value().size())
                continue;
            for (int i = 0; i < novos.size(); ++i)
                viagens_.insert({it.key(), dados.integer(it.value()[i], lote->idRemetente)}, novos[i]);
        }
    }
    if (semViagem > 0)
        Dialogs::Aviso(
            QStringLiteral("%1 documento(s) do arquivo %2 estava(m) ligado(s) a viagens que não vieram no mesmo "
                           "intercâmbio e foi(ram) gravado(s) sem viagem. Ligue-os às viagens do "
                           "adiantamento na tela de viagens.")
                .arg(semViagem)
                .arg(nome),
            Dialogs::Icon::Information);
    return true;
}

// Imports every exchange file in the Arquivos folder in name order. A D file whose P partner is
// present is imported after that partner, so its idviagem values can be translated. Every file
// handled moves to Arquivos/Recebidos, whatever the outcome. Returns the names handled.
QStringList TImportacao::processaPastaArquivos()
{
    QStringList nomes;
    for (const QString& n : QDir(pastaArquivos()).entryList(QDir::Files, QDir::Name))
        if (ehArquivoIntercambio(n))
            nomes << n;

    QStringList feitos;
    const auto processa = [&](const QString& nome) {
        const QString caminho = pastaArquivos() + nome;
        try {
            importa(caminho, Origem::Recebidos);
        } catch (const std::exception& e) {
            Dialogs::Mensagem(QStringLiteral("ERRO!! O arquivo %1 não foi importado. O arquivo foi guardado na pasta "
                                             "Arquivos/Recebidos; importe-o de lá pelo grupo %2 quando o problema "
                                             "for resolvido.")
                                  .arg(nome, kGrupoLocal) +
                              detalhe(QString::fromUtf8(e.what())));
        }
        // Whatever the outcome, the file leaves the download folder.
        QString erro;
        // Copia::AoLado keeps earlier copies of the same name in Recebidos and numbers the new one
        // beside them.
        if (!moveArquivo(caminho, pastaRecebidos(), Copia::AoLado, &erro))
            Dialogs::Mensagem(
                QStringLiteral("ERRO!! O arquivo %1 não pôde ser guardado na pasta Arquivos/Recebidos "
                               "(%2); retire-o da pasta Arquivos antes de processar outro arquivo, ou ele "
                               "será importado de novo.")
                    .arg(nome, erro));
        feitos << nome;
    };
    for (const QString& nome : nomes) {
        // A P file already imported as a D file's partner is skipped when the loop reaches it.
        if (feitos.contains(nome))
            continue;
        if (ehArquivoDocumentos(nome)) {
            // The partner name swaps only the first letter: "D-12345.xml" gives "P-12345.xml".
            const QString viagens = u'P' + nome.mid(1);
            if (nomes.contains(viagens) && !feitos.contains(viagens)) {
                processa(viagens);
                processa(nome);
                continue;
            }
        }
        processa(nome);
    }
    return feitos;
}

// Always reconnects before listing, and drops names nomeRemotoAceito refuses. Errors from the FTP
// client reach the caller.
QStringList TImportacao::listaRemota(FtpClient& ftp, const QString& pathArquivos)
{
    ftp.disconnect();
    ftp.connect();
    ftp.changeDir(pathArquivos.toStdString());
    QStringList nomes;
    for (const std::string& n : ftp.list()) {
        const QString nome = QString::fromStdString(n);
        if (nomeRemotoAceito(nome))
            nomes << nome;
    }
    return nomes;
}

namespace {

// Whether the exchange folder still lists the name (true when it cannot be listed).
bool aindaListado(FtpClient& ftp, const QString& nome)
{
    try {
        const std::vector<std::string> nomes = ftp.list();
        return std::find(nomes.cbegin(), nomes.cend(), nome.toStdString()) != nomes.cend();
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

// Replies of 500 and above are taken as permanent. The folder is then listed again: a name no
// longer there is Sumiu, and anything else is NaoApagado. A lower reply is taken as a connection
// problem to retry. Exceptions other than FtpError reach the caller.
TImportacao::Remoto TImportacao::apagaRemoto(FtpClient& ftp, const QString& nome)
{
    try {
        if (!nomeRemotoAceito(nome))
            throw FtpError("nome de arquivo recusado");
        ftp.remove(nome.toStdString());
        return Remoto::Processado;
    } catch (const FtpError& e) {
        const QString tecnico = detalhe(QString::fromUtf8(e.what()));
        // A permanent refusal: the account's rights, or a file already gone.
        if (e.reply() >= 500) {
            if (!aindaListado(ftp, nome)) {
                Dialogs::Mensagem(QStringLiteral("O arquivo %1 não está mais no servidor FTP: outra estação pode já "
                                                 "tê-lo processado ou apagado. O nome foi retirado da lista.")
                                      .arg(nome) +
                                  tecnico);
                return Remoto::Sumiu;
            }
            Dialogs::Mensagem(QStringLiteral("O servidor FTP recusou apagar o arquivo %1: a conta FTP configurada "
                                             "pode não ter permissão para apagar arquivos na pasta de intercâmbio. O "
                                             "arquivo continua no servidor. Peça ao responsável pelo servidor FTP que "
                                             "dê essa permissão à conta ou que apague o arquivo.")
                                  .arg(nome) +
                              tecnico);
            return Remoto::NaoApagado;
        }
        Dialogs::Mensagem(QStringLiteral("Não foi possível apagar o arquivo %1 no servidor FTP; ele continua lá. "
                                         "Verifique a conexão e tente de novo.")
                              .arg(nome) +
                          tecnico);
        return Remoto::NaoApagado;
    }
}

// Checks the name and the size, downloads the file with the size cap and a confirmed completion,
// checks it through verifica (exchange files only), and only then deletes the server's copy.
// Processado leaves the local file in Arquivos for processaPastaArquivos to import. Every other
// outcome leaves no local copy of a refused or unconfirmed file.
TImportacao::Remoto TImportacao::baixaEApaga(FtpClient& ftp, const QString& nome)
{
    // Integer division, so the limit is shown in whole MiB, rounded down.
    const QString limite = QStringLiteral("%1 MiB").arg(kMaxArquivoBytes / (1024 * 1024));
    const QString grande =
        QStringLiteral("O arquivo %1 é maior que o limite de %2 dos arquivos de intercâmbio (um adiantamento ocupa "
                       "poucos KB) e por isso não foi baixado nem importado; ele continua no servidor FTP. Peça ao "
                       "remetente que confira o arquivo e, se ele não servir, apague-o com o botão \"X\".")
            .arg(nome, limite);
    // Each message names the file and ends with the technical text.
    const auto avisa = [&](const QString& texto, const std::exception& e) {
        Dialogs::Mensagem(texto.arg(nome) + detalhe(QString::fromUtf8(e.what())));
    };
    // A file the server no longer has (another workstation took it, or it was deleted), told
    // apart from one it refuses to send by listing the folder again.
    const auto sumiuOuRecusado = [&](const FtpError& e) {
        if (!aindaListado(ftp, nome)) {
            avisa(QStringLiteral("O arquivo %1 não está mais no servidor FTP: outra estação pode já tê-lo "
                                 "processado, ou ele foi apagado. Nada foi importado, e o nome foi retirado "
                                 "da lista."),
                  e);
            return Remoto::Sumiu;
        }
        avisa(QStringLiteral("O servidor FTP recusou o envio do arquivo %1; ele continua no servidor e nada "
                             "foi importado. Verifique se a conta FTP pode ler a pasta de intercâmbio e "
                             "tente de novo."),
              e);
        return Remoto::NaoBaixado;
    };

    QString local;
    try {
        if (!nomeRemotoAceito(nome))
            throw FtpError("nome de arquivo recusado");
        // The size first, where the server gives it: a file over the limit is not fetched.
        const std::optional<std::int64_t> tamanho = ftp.size(nome.toStdString());
        // The size is checked only when the server reports it; otherwise the cap passed to
        // downloadInto still stops a file that is too large.
        if (tamanho && *tamanho > kMaxArquivoBytes) {
            Dialogs::Mensagem(grande + detalhe(QStringLiteral("%1 bytes").arg(*tamanho)));
            return Remoto::Recusado;
        }
        local = QString::fromStdString(ftp.downloadInto(nome.toStdString(), pastaArquivos().toStdString(),
                                                        FtpClient::Completion::Confirmed, kMaxArquivoBytes)
                                           .string());
    } catch (const FtpError& e) {
        if (e.kind() == FtpError::Kind::TooLarge) {
            Dialogs::Mensagem(grande + detalhe(QString::fromUtf8(e.what())));
            return Remoto::Recusado;
        }
        if (e.kind() == FtpError::Kind::Incomplete) {
            avisa(QStringLiteral("A transferência do arquivo %1 foi interrompida antes do fim (o servidor "
                                 "FTP não confirmou o envio completo). Nada foi importado e o arquivo "
                                 "continua no servidor; processe-o de novo."),
                  e);
            return Remoto::NaoBaixado;
        }
        // 550 is given both for a missing file and for one the account may not read, so the folder
        // is listed again to tell the two apart.
        if (e.reply() == 550)
            return sumiuOuRecusado(e);
        // A 4xx reply is a temporary refusal, so the advice is to retry later.
        if (e.reply() >= 400 && e.reply() < 500) {
            avisa(QStringLiteral("O servidor FTP recusou por ora enviar o arquivo %1 (resposta %2); ele continua no "
                                 "servidor FTP e nada foi importado. Tente de novo mais tarde; se a recusa "
                                 "continuar, fale com o responsável pelo servidor FTP.")
                      .arg(QStringLiteral("%1"), QString::number(e.reply())),
                  e);
            return Remoto::NaoBaixado;
        }
        avisa(QStringLiteral("Não foi possível baixar o arquivo %1 do servidor FTP; ele continua no "
                             "servidor e nada foi importado. Verifique a conexão e tente de novo."),
              e);
        return Remoto::NaoBaixado;
    } catch (const std::exception& e) {
        avisa(QStringLiteral("Não foi possível baixar o arquivo %1 do servidor FTP; ele continua no "
                             "servidor e nada foi importado. Verifique a pasta Arquivos e tente de novo."),
              e);
        return Remoto::NaoBaixado;
    }
    // The server's copy goes only once ours was read whole and would be imported.
    if (ehArquivoIntercambio(nome)) {
        if (const auto recusa = verifica(local, Origem::Servidor)) {
            // The refused download is removed here, and the server's copy stays for the sender to
            // replace or for the user to delete.
            QFile::remove(local);
            Dialogs::Mensagem(*recusa);
            return Remoto::Recusado;
        }
    }
    try {
        ftp.remove(nome.toStdString());
    } catch (const std::exception& e) {
        // With the server's copy still present, the local copy is removed so the same file is not
        // imported once now and again on the next download.
        QFile::remove(local);
        avisa(QStringLiteral("O arquivo %1 não pôde ser apagado do servidor FTP e por isso não foi importado "
                             "(assim não será importado duas vezes); ele continua no servidor. Verifique as "
                             "permissões da conta FTP e tente de novo."),
              e);
        return Remoto::NaoApagado;
    }
    return Remoto::Processado;
}

} // namespace intercambio
