#include "Intercambio.h"

#include "ClientDataSet.h"
#include "ClientSettings.h"
#include "Dialogs.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <memory>

namespace intercambio {

namespace {

QString horaAtual()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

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
    return DataType::AnsiString;
}

// A query that is reread from the server (or closed when that fails), so that rows it
// was given and that were not written show no more and no change of it stays cached.
void releConsulta(ClientDataSet* q)
{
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
    QObject dono;
    ClientDataSet* q = dm.NovaConsulta(QStringLiteral("qIdsViagens"), &dono);
    q->setSql(QStringLiteral("select id from viagem where idsolicitacao = :psolicitacao order by id"));
    q->paramByName(QStringLiteral("psolicitacao"))->setAsInteger(solicitacao);
    q->open();
    QList<qint64> ids;
    if (!q->active())
        return ids;
    const Field* id = q->fieldByName(QStringLiteral("id"));
    for (int r = 0; r < q->recordCount(); ++r)
        ids << q->value(r, id).toLongLong();
    return ids;
}

const QString kNadaGravado = QStringLiteral(" Nada foi gravado; peça ao remetente que exporte os dados novamente.");

} // namespace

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

QString nomeArquivo(QChar prefixo, const QString& empenho)
{
    QString e = empenho;
    e.remove(u'/');
    return QString(prefixo) + u'-' + e + QStringLiteral(".xml");
}

bool ehArquivoIntercambio(const QString& nome)
{
    return nome.contains(QLatin1String(".xml"), Qt::CaseInsensitive);
}

bool ehArquivoDocumentos(const QString& nome)
{
    return nome.startsWith(u'D');
}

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
    if (!destino.exists() && !QDir().mkpath(pasta))
        return falha(QStringLiteral("a pasta %1 não pôde ser criada").arg(pasta));
    QString alvo = destino.filePath(origem.fileName());
    if (QFileInfo::exists(alvo)) {
        if (copia == Copia::Substitui) {
            if (!QFile::remove(alvo))
                return falha(QStringLiteral("a cópia anterior %1 não pôde ser apagada").arg(alvo));
        } else {
            const QString base = origem.completeBaseName(), sufixo = origem.suffix();
            for (int n = 2; QFileInfo::exists(alvo); ++n)
                alvo = destino.filePath(
                    QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(sufixo.isEmpty() ? QString() : u'.' + sufixo));
        }
    }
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

void TExportacao::status(const QString& texto) const
{
    if (eventos_.status)
        eventos_.status(texto);
}

std::optional<QString> TExportacao::ConectarAoServidorFTP()
{
    try {
        if (ftp_.connected())
            ftp_.disconnect();
        ftp_.connect();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QStringLiteral("Erro ao acessar o servidor de internet: ") + QString::fromUtf8(e.what());
    }
}

void TExportacao::criaXMLPrestContas(const QString& empenho)
{
    escritos_.clear();
    ClearDirectory(pastaArquivos());
    status(QStringLiteral("Escrevendo XML da prestação de contas ... Aguarde!!!"));
    const QString nome = nomeArquivo(u'D', empenho);
    const QString caminho = pastaArquivos() + nome;
    if (QFileInfo::exists(caminho))
        QFile::remove(caminho);
    exchange::save(dataSetDe(*dm_.qPrestContas), caminho);
    escritos_ << nome;
}

void TExportacao::criaXMLPlanilha(const QString& empenho, qint64 solicitacao)
{
    status(QStringLiteral("Escrevendo XML das viagens ... Aguarde!!!"));
    const QString nome = nomeArquivo(u'P', empenho);
    const QString caminho = pastaArquivos() + nome;
    if (QFileInfo::exists(caminho))
        QFile::remove(caminho);
    ClientDataSet* q = dm_.qViagem;
    struct Fecha {
        ClientDataSet* q;
        ~Fecha() { q->close(); }
    } fecha{q};
    q->close();
    q->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(solicitacao);
    q->open();
    if (q->active() && q->recordCount() > 0) {
        exchange::save(dataSetDe(*q), caminho);
        escritos_ << nome;
    }
}

QStringList TExportacao::pendentes() const
{
    QStringList out;
    for (const QString& nome : escritos_)
        if (ehArquivoIntercambio(nome) && QFileInfo::exists(pastaArquivos() + nome))
            out << nome;
    std::sort(out.begin(), out.end());
    return out;
}

void TExportacao::EnviarFTP(const QString& pathArquivos)
{
    if (!ftp_.connected())
        return;
    QString enviando;
    try {
        ftp_.changeDir(pathArquivos.toStdString());
        for (const QString& nome : pendentes()) {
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
    } catch (const std::exception&) {
        if (!enviando.isEmpty()) {
            moveArquivo(pastaArquivos() + enviando, pastaErros(), Copia::Substitui);
            escritos_.removeAll(enviando);
        }
        status(horaAtual() + QStringLiteral(" - ") + QStringLiteral(" Falha no Envio!"));
        if (eventos_.processarMensagens)
            eventos_.processarMensagens();
    }
}

void TExportacao::recolheNaoEnviados()
{
    for (const QString& nome : escritos_)
        if (QFileInfo::exists(pastaArquivos() + nome))
            moveArquivo(pastaArquivos() + nome, pastaErros(), Copia::Substitui);
    escritos_.clear();
}

// ---- Import ------------------------------------------------------------------------------

TImportacao::TImportacao(TDM& dm) : dm_(dm) {}

bool TImportacao::gravaPrestContas(const QString& arquivo)
{
    return grava(arquivo, true);
}

bool TImportacao::gravaPlanilhaViagem(const QString& arquivo)
{
    return grava(arquivo, false);
}

bool TImportacao::importa(const QString& arquivo)
{
    return ehArquivoDocumentos(QFileInfo(arquivo).fileName()) ? gravaPrestContas(arquivo)
                                                              : gravaPlanilhaViagem(arquivo);
}

bool TImportacao::grava(const QString& arquivo, bool documentos)
{
    using exchange::Kind;

    // The whole file is read and checked before the query is touched.
    exchange::DataSetFile dados;
    struct Coluna {
        const char* nome;
        Kind tipo;
        int indice = -1;
    };
    std::vector<Coluna> colunas =
        documentos
            ? std::vector<Coluna>{{"idsolicitacao", Kind::Integer}, {"datadoc", Kind::Date},
                                  {"numerodoc", Kind::Text},        {"razaosocial", Kind::Text},
                                  {"tipodoc", Kind::Text},          {"barras", Kind::Text},
                                  {"valordoc", Kind::Float},        {"idviagem", Kind::Integer},
                                  {"valorissqn", Kind::Float}}
            : std::vector<Coluna>{{"dtsaida", Kind::Date},         {"dtchegada", Kind::Date}, {"cidades", Kind::Text},
                                  {"local", Kind::Text},           {"motivo", Kind::Text},    {"obs", Kind::Text},
                                  {"participantes", Kind::Text},   {"veiculo", Kind::Text},   {"motorista", Kind::Text},
                                  {"idsolicitacao", Kind::Integer}};
    int idRemetente = -1;
    try {
        dados = exchange::load(arquivo);
        for (Coluna& c : colunas)
            c.indice = dados.column(QString::fromLatin1(c.nome), c.tipo);
        if (!documentos && dados.indexOf(QStringLiteral("id")) >= 0)
            idRemetente = dados.column(QStringLiteral("id"), Kind::Integer);
    } catch (const exchange::ExchangeError& e) {
        Dialogs::Aviso(e.message() + kNadaGravado, Dialogs::Icon::Error);
        return false;
    }

    ClientDataSet* q = documentos ? dm_.qPrestContas : dm_.qViagem;
    if (!q->active())
        q->open();
    if (!q->active()) {
        Dialogs::Mensagem(
            QStringLiteral("ERRO!! Não foi possível ler a tabela %1 no servidor de dados; o arquivo %2 não "
                           "foi importado. Verifique a conexão e tente de novo.")
                .arg(documentos ? QStringLiteral("prestcontas") : QStringLiteral("viagem"),
                     QFileInfo(arquivo).fileName()));
        return false;
    }

    // Trips: the ids each advance already has, to tell the new ones apart afterwards.
    QHash<qint64, QList<qint64>> antes;
    QHash<qint64, QList<int>> linhasPorSolicitacao;
    const int colSolicitacao = documentos ? colunas.front().indice : colunas.back().indice;
    if (!documentos && idRemetente >= 0) {
        for (int r = 0; r < dados.rowCount(); ++r)
            linhasPorSolicitacao[dados.integer(r, colSolicitacao)] << r;
        for (auto it = linhasPorSolicitacao.cbegin(); it != linhasPorSolicitacao.cend(); ++it)
            antes[it.key()] = idsViagens(dm_, it.key());
    }

    int semViagem = 0;
    try {
        for (int r = 0; r < dados.rowCount(); ++r) {
            q->append();
            for (const Coluna& c : colunas) {
                Field* f = q->fieldByName(QString::fromLatin1(c.nome));
                switch (c.tipo) {
                case Kind::Integer: {
                    qint64 v = dados.integer(r, c.indice);
                    if (documentos && f->name == QLatin1String("idviagem") && v != 0) {
                        const auto it = viagens_.constFind({dados.integer(r, colSolicitacao), v});
                        if (it == viagens_.constEnd()) {
                            ++semViagem;
                            v = 0;
                        } else {
                            v = *it;
                        }
                    }
                    f->setAsInteger(v);
                    break;
                }
                case Kind::Float:
                    f->setAsFloat(dados.real(r, c.indice));
                    break;
                case Kind::Date: {
                    const QDate d = dados.date(r, c.indice);
                    if (d.isValid())
                        f->setAsDate(d);
                    else
                        f->clear();
                    break;
                }
                case Kind::Text:
                    f->setValue(dados.text(r, c.indice));
                    break;
                }
            }
            q->post();
        }
    } catch (const std::exception& e) {
        // Nothing of this file may stay cached for a later save to write.
        releConsulta(q);
        Dialogs::Mensagem(QStringLiteral("ERRO!! O arquivo %1 não foi importado: %2")
                              .arg(QFileInfo(arquivo).fileName(), QString::fromUtf8(e.what())));
        return false;
    }

    QString erro;
    const bool gravou = q->applyUpdates(erro);
    // The query shows what the database holds: the new ids, or none of the refused rows.
    releConsulta(q);
    if (!gravou) {
        Dialogs::Mensagem(QStringLiteral("ERRO!! ") + erro);
        return false;
    }
    Dialogs::Aviso(QStringLiteral("Operação Realizada!!"), Dialogs::Icon::Information);

    if (!documentos && idRemetente >= 0) {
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
                viagens_.insert({it.key(), dados.integer(it.value()[i], idRemetente)}, novos[i]);
        }
    }
    if (semViagem > 0)
        Dialogs::Aviso(
            QStringLiteral("%1 documento(s) do arquivo %2 estava(m) ligado(s) a viagens que não vieram no mesmo "
                           "intercâmbio e foi(ram) gravado(s) sem viagem. Ligue-os às viagens do "
                           "adiantamento na tela de viagens.")
                .arg(semViagem)
                .arg(QFileInfo(arquivo).fileName()),
            Dialogs::Icon::Information);
    return true;
}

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
            importa(caminho);
        } catch (const std::exception& e) {
            Dialogs::Mensagem(QStringLiteral("ERRO!! O arquivo %1 não foi importado: %2 O arquivo foi guardado em "
                                             "Recebidos; importe-o de lá quando o problema for resolvido.")
                                  .arg(nome, QString::fromUtf8(e.what())));
        }
        // Whatever the outcome, the file leaves the download folder.
        QString erro;
        if (!moveArquivo(caminho, pastaRecebidos(), Copia::AoLado, &erro))
            Dialogs::Mensagem(QStringLiteral("ERRO!! O arquivo %1 não pôde ser guardado em Recebidos (%2); retire-o da "
                                             "pasta Arquivos antes de processar outro arquivo.")
                                  .arg(nome, erro));
        feitos << nome;
    };
    for (const QString& nome : nomes) {
        if (feitos.contains(nome))
            continue;
        if (ehArquivoDocumentos(nome)) {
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

TImportacao::Remoto TImportacao::baixaEApaga(FtpClient& ftp, const QString& nome)
{
    QString local;
    try {
        if (!nomeRemotoAceito(nome))
            throw FtpError("nome de arquivo recusado");
        local = QString::fromStdString(ftp.downloadInto(nome.toStdString(), pastaArquivos().toStdString()).string());
    } catch (const std::exception& e) {
        Dialogs::Mensagem(
            QStringLiteral("Não foi possível baixar o arquivo %1 do servidor FTP; ele continua no servidor. "
                           "Verifique a conexão e tente de novo. (%2)")
                .arg(nome, QString::fromUtf8(e.what())));
        return Remoto::NaoBaixado;
    }
    try {
        ftp.remove(nome.toStdString());
    } catch (const std::exception& e) {
        QFile::remove(local);
        Dialogs::Mensagem(
            QStringLiteral("O arquivo %1 não pôde ser apagado do servidor FTP e por isso não foi importado "
                           "(assim não será importado duas vezes); ele continua no servidor. Verifique as "
                           "permissões da conta FTP e tente de novo. (%2)")
                .arg(nome, QString::fromUtf8(e.what())));
        return Remoto::NaoApagado;
    }
    return Remoto::Processado;
}

} // namespace intercambio
