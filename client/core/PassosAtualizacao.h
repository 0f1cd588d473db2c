#pragma once
// The steps of the client's self-update, without a window: read the installed and the
// offered version numbers, download the archive and its signature from the FTP update
// folder, verify them (size and Ed25519 signature), move the running executable aside and
// unpack the archive with 7-Zip, record the new version. The download's progress goes out
// as signals; a failed step answers the text to show and leaves the folder runnable.
//
// Update folder on the FTP server: VersaoFTP.ini, Morlidex.rar and Morlidex.rar.sig (the
// 64-byte detached Ed25519 signature of the archive, made by morlidex-sign).
#include <QObject>
#include <QString>

#include <cstdint>

class FtpClient;

class PassosAtualizacao : public QObject {
    Q_OBJECT
public:
    // pasta: the program folder, with a trailing separator; pathAtualizacao: the update
    // folder on the server, as [ftp] path_atualizacao gives it. The FTP client's transfer
    // events are this object's while it lives.
    PassosAtualizacao(FtpClient& ftp, QString pasta, QString pathAtualizacao, QObject* parent = nullptr);
    ~PassosAtualizacao() override;

    struct Resultado {
        bool ok = true;
        QString mensagem; // on failure: what to show
    };

    // A version text as a number: the dots removed, read as a decimal integer (0 when
    // empty, not a number or beyond 32 bits), held as a 16-bit signed number.
    static qint16 NumeroVersao(const QString& texto);
    // The executable of the client and the name it is moved aside to.
    static QString NomeExecutavel();
    static QString NomeBackup();

    qint16 numeroVersaoLocal() const;
    // Downloads VersaoFTP.ini afresh and reads its number; a failed download throws.
    qint16 numeroVersaoFTP();
    // The archive and its signature; "Erro ao baixar a atualização: " on failure.
    Resultado baixar();
    // Size and signature of the downloaded archive; nothing is moved on failure.
    Resultado verificar();
    // Moves the executable aside and runs 7-Zip, awaited with events still served; on
    // failure the previous executable goes back.
    Resultado descompactar();
    // VersaoLocal.ini takes the number of VersaoFTP.ini; throws when it cannot be written.
    void atualizarNumeroVersao();

    // The archive's size as the server told it in bytes; 0 when unknown.
    qint32 tamanhoTotal() const { return tamanhoTotal_; }

signals:
    // The server told the archive's size (0: it did not).
    void tamanhoConhecido(qint32 bytes);
    // The archive's download starts: a bar's range in whole kilobytes (at least 1, so
    // that an unknown size leaves a still, empty bar).
    void downloadIniciado(int maximoKb);
    // Progress of the archive's download, once its size is known.
    void downloadProgresso(int feitoKb, qint64 percentual);

private:
    void inicioDaTransferencia();
    void transferencia(std::int64_t bytes);

    FtpClient& ftp_;
    QString pasta_;
    QString pathAtualizacao_;
    qint32 tamanhoTotal_ = 0;
    bool baixandoPacote_ = false; // progress is told for the archive only
};
