#pragma once
// The rules of the exchange files between installations: the export of an advance's
// documents and trips into the outbox and their upload to the FTP exchange folder (the
// advances window's routines), and the import of received files into the local database
// (the exchange-import window). The windows show and forward; everything they decide is
// here, without widgets.
//
// Folders, beside the executable: Arquivos (the export's outbox and the import's download
// folder), with Enviados, Erros and Recebidos inside it. A file this workstation exported
// never stays in Arquivos once its export ends (sent: Enviados; not sent: Erros), so the
// import never takes it for a received file; every file the import processes leaves
// Arquivos for Recebidos. A second copy replaces the first in Enviados and Erros (our own
// data, written again); in Recebidos it goes beside it under a new name (what we received
// is kept).
#include "ExchangeFile.h"
#include "FtpClient.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ClientDataSet;
class ConfigIni;
class TDM;

namespace intercambio {

QString pastaArquivos();  // programFolder() + "Arquivos/"
QString pastaEnviados();  // ... "Arquivos/Enviados/"
QString pastaErros();     // ... "Arquivos/Erros/"
QString pastaRecebidos(); // ... "Arquivos/Recebidos/"

// "D-" or "P-" + the commitment label without its "/" + ".xml": "1234/2021" -> "D-12342021.xml".
QString nomeArquivo(QChar prefixo, const QString& empenho);
// A name the exchange takes for an exchange file: it matches "*.xml*" (letter case ignored).
bool ehArquivoIntercambio(const QString& nome);
// A documents file: its name begins with an upper-case "D"; anything else is a trips file.
bool ehArquivoDocumentos(const QString& nome);
// A name from the FTP listing that may be shown and fetched: not empty, not "." or "..",
// without "/" or "\" and without control characters.
bool nomeRemotoAceito(const QString& nome);

// The FTP account of Config.ini section "ftp" in the order the windows read it: host,
// username and password (deciphered), port; a port that is no integer throws
// EConvertError after the others were set.
void leContaFtp(const ConfigIni& ini, FtpClient& ftp);

// Texts of the FTP client's events: the status line's text, or nothing for a status that
// leaves the line unchanged; the work and work-end texts.
QString textoStatusFtp(FtpClient::Status status);
QString textoBytesCopiados(qint64 bytes); // "Bytes copiados 1234"
inline QString textoFimTransferencia()
{
    return QStringLiteral("--");
}

enum class Copia { Substitui, AoLado };
// Moves a file into a folder under its own name; an existing copy there is replaced, or
// the file goes beside it as "nome (2).xml", "nome (3).xml", ... A missing folder is
// created first. Answers the new path, or nothing (with the reason) when the file could
// not be moved.
std::optional<QString> moveArquivo(const QString& arquivo, const QString& pasta, Copia copia, QString* erro = nullptr);

// A query's rows and data fields as an exchange data set (every row, in the query's order).
exchange::DataSetFile dataSetDe(const ClientDataSet& query);

// ---- Export ------------------------------------------------------------------------------

class TExportacao {
public:
    struct Eventos {
        std::function<void(const QString&)> status;   // the step line (lblStatus1)
        std::function<void()> processarMensagens;     // lets the window paint
        std::function<void(int milissegundos)> pausa; // the pause after an upload
    };

    TExportacao(TDM& dm, FtpClient& ftp, Eventos eventos);

    // (Re)connects the FTP client. Nothing on success; on failure the text the window
    // shows: "Erro ao acessar o servidor de internet: " and the error's text.
    std::optional<QString> ConectarAoServidorFTP();

    // Clears the outbox and writes the documents file from dm.qPrestContas as it stands;
    // a new export begins here. Throws (exchange::ExchangeError, DataSetError) when it
    // cannot be written.
    void criaXMLPrestContas(const QString& empenho);
    // Writes the trips file of the advance when it has trips (dm.qViagem reopened for it,
    // and closed again whatever happens).
    void criaXMLPlanilha(const QString& empenho, qint64 solicitacao);

    // Uploads the files this export wrote, in name order, into the remote exchange folder;
    // each sent file goes to Enviados. On a failure the file being sent goes to Erros and
    // the upload ends. Does nothing when the FTP client is not connected.
    void EnviarFTP(const QString& pathArquivos);

    // Moves what this export wrote and did not send from the outbox to Erros, so the
    // import never reads it. The windows call it when an export ends, however it ends.
    void recolheNaoEnviados();

    // Once the export ended (after recolheNaoEnviados): the message that says which files
    // were not sent, that they wait in Erros and what to do; nothing when every file
    // written was sent.
    std::optional<QString> avisoNaoEnviados() const;

    // The message of an exchange file that could not be written: nothing was sent. A value
    // the file cannot carry (a control character in a document's number) names the
    // document or trip and the field to correct; anything else is the folder's or disk's.
    QString textoFalhaEscrita(const exchange::ExchangeError& erro) const;

    // The files this export wrote and that are still in the outbox.
    QStringList pendentes() const;

    static constexpr int kPausaAposEnvio = 10000;

private:
    void status(const QString& texto) const;
    TDM& dm_;
    FtpClient& ftp_;
    Eventos eventos_;
    void salva(exchange::DataSetFile dados, const QString& caminho);
    exchange::DataSetFile escrevendo_; // the data set of the file being written, for its message
    QStringList escritos_;             // file names written into the outbox by this export
    QStringList naoEnviados_;          // those of them moved to Erros
    QString falhaEnvio_;               // the technical text of the failed connection or upload
};

// ---- Import ------------------------------------------------------------------------------

// Largest exchange file taken from the FTP server; an advance's files are a few KB.
constexpr qint64 kMaxArquivoBytes = exchange::kDefaultMaxFileBytes;

// Where a file stands while it is imported, for the message that says where it stays.
enum class Origem {
    Local,     // chosen by the user: it stays where it is
    Recebidos, // in the download folder: it leaves for Recebidos, whatever the outcome
    Servidor,  // just downloaded and still on the FTP server, checked before it is deleted there
};

class TImportacao {
public:
    explicit TImportacao(TDM& dm);
    ~TImportacao();

    // The trips this object imported: (sender's request number, sender's trip id) -> the id
    // the trip received here. Trips whose new ids cannot be told apart safely are left out.
    using MapaViagens = QHash<QPair<qint64, qint64>, qint64>;
    const MapaViagens& viagensImportadas() const { return viagens_; }

    // Adds a documents file's rows to prestcontas with one apply, and shows "Operação
    // Realizada!!" or what failed and what to do. The file is read and checked whole
    // first: its columns, every value against the table's columns as the data server
    // reports them (a required value missing, a text too long, a number out of range),
    // and the advances it names (none whose expense report is closed here); a refused
    // file writes nothing. The rows are written through a query of their own, never the
    // shared one, which is read again once afterwards when it is open. A document on a
    // trip this object imported gets that trip's new id; one on any other trip is put on
    // no trip (0), and a notice says so. True when the rows were written.
    bool gravaPrestContas(const QString& arquivo, Origem origem = Origem::Local);
    // The same for a trips file into viagem; its trips join viagensImportadas().
    bool gravaPlanilhaViagem(const QString& arquivo, Origem origem = Origem::Local);

    // What a long import is doing ("Conferindo o arquivo D-1.xml: linha 5001 de 100000 ..."),
    // told at each step, every kLinhasPorAviso rows and before each slice sent, so that the
    // window shows it and repaints; "--" once it is done.
    using Progresso = std::function<void(const QString& texto)>;
    void setProgresso(Progresso progresso) { progresso_ = std::move(progresso); }
    static constexpr int kLinhasPorAviso = 1000;
    // Rows sent to the data server in one apply: a long file goes in slices, so that the
    // window repaints between them.
    static constexpr int kLinhasPorEnvio = 1000;

    // Imports a file by its name (documents or trips).
    bool importa(const QString& arquivo, Origem origem = Origem::Local);
    // The local group's "Processar": an empty or missing path gets its own message.
    bool importaLocal(const QString& caminho);

    // Checks a file whole as the import would, writing nothing: nothing when it would be
    // imported, else the message that says why not (and where the file stays).
    std::optional<QString> verifica(const QString& arquivo, Origem origem);

    // Imports every exchange file of the download folder, in name order, except that the
    // trips file of an advance goes right before its documents file so that the documents
    // follow their trips; each file then leaves for Recebidos, whatever its outcome.
    // Answers the names processed, in order.
    QStringList processaPastaArquivos();

    // The names of the exchange folder: reconnects, changes into it and lists it, leaving
    // out names that could not be fetched safely. Throws FtpError.
    static QStringList listaRemota(FtpClient& ftp, const QString& pathArquivos);

    enum class Remoto {
        Processado, // downloaded whole, checked, deleted on the server: the folder may be processed
        NaoBaixado, // not downloaded (whole); it stays on the server
        Recusado,   // downloaded and refused, or too large: it stays on the server, nothing kept here
        NaoApagado, // could not be deleted on the server: not imported, so never imported twice
        Sumiu,      // no longer on the server
    };
    // Downloads a listed file into Arquivos and deletes it on the server. The size is
    // checked first where the server gives it, and the transfer stops past the limit
    // otherwise; the download counts only when the server confirmed it whole; an exchange
    // file is checked whole (verifica) before the server's copy is deleted. Shows its own
    // messages.
    Remoto baixaEApaga(FtpClient& ftp, const QString& nome);
    // "X": deletes a listed file on the server. Processado when deleted, Sumiu when it was
    // no longer there, NaoApagado when the server refused (the account's rights) or the
    // connection failed; shows its own messages.
    Remoto apagaRemoto(FtpClient& ftp, const QString& nome);

private:
    struct Lote;
    std::unique_ptr<Lote> prepara(const QString& arquivo, bool documentos, Origem origem, QString& recusa);
    bool grava(const QString& arquivo, bool documentos, Origem origem);
    void avisa(const QString& texto) const;
    TDM& dm_;
    MapaViagens viagens_;
    Progresso progresso_;
};

} // namespace intercambio
