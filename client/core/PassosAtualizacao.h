#pragma once
// The steps of the client's self-update, without a window: read the installed and the
// offered version numbers, download the archive and its signature from the FTP update
// folder, verify them (size and Ed25519 signature), unpack the archive with 7-Zip into a
// staging folder, move its files into the program folder, record the new version. The
// download's progress goes out as signals; a failed step answers the text to show.
//
// The program folder is never left without a runnable executable: the archive is
// downloaded and unpacked inside the work folder "Morlidex_Atualizacao" of the program
// folder, checked there to hold the new executable, and only then are its files moved
// into place by renames; the previous executable stays as Morlidex_Backup. Nothing of an
// archive that was refused or failed to unpack reaches the program folder, and the work
// folder is removed whatever the outcome.
//
// Update folder on the FTP server: VersaoFTP.ini, Morlidex.rar and Morlidex.rar.sig (the
// 64-byte Ed25519ph signature of the archive, made by morlidex-sign).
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
    // The work folder inside the program folder: the downloaded archive and, in its
    // subfolder "arquivos", the unpacked files before they are moved into place.
    static QString NomePastaTrabalho();

    // At a start: a program folder holding the backup but no executable (a stop in the
    // middle of an update made by an earlier version) gets the backup back as the
    // executable. True when it was put back.
    static bool restaurarExecutavel(const QString& pasta);

    qint16 numeroVersaoLocal() const;
    // Downloads VersaoFTP.ini afresh into a temporary folder and reads its number; a
    // failed download throws, with the reason in Portuguese first.
    qint16 numeroVersaoFTP();
    // The version text that numeroVersaoFTP read.
    QString versaoOferecida() const { return versaoOferecida_; }
    // Whether this user may change the program folder: a probe file is created in it and
    // removed (this also holds for an administrator account, for which permission bits
    // alone would say yes).
    bool pastaGravavel() const;
    // The archive; "Erro ao baixar a atualização: " on failure.
    Resultado baixar();
    // Size and signature of the downloaded archive; nothing reaches the program folder on
    // failure.
    Resultado verificar();
    // Unpacks into the staging folder, checks for the new executable and moves the files
    // into place; the previous executable stays as the backup. The work folder is removed
    // in every case.
    Resultado descompactar();
    // VersaoLocal.ini takes the offered number; throws when it cannot be written.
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
    QString pastaTrabalho() const;
    void removerPastaTrabalho() const;

    FtpClient& ftp_;
    QString pasta_;
    QString pathAtualizacao_;
    QString versaoOferecida_;
    qint32 tamanhoTotal_ = 0;
    bool baixandoPacote_ = false; // progress is told for the archive only
};
