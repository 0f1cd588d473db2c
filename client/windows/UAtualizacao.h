#pragma once
// The self-update of the client, run by the main window's start-up check once the
// internet test and the FTP connection have succeeded: compare the installed version
// with the one in the FTP update folder and, when the offered one is higher, download the
// archive, verify it (size and Ed25519 signature), move the running executable aside,
// unpack the archive with 7-Zip into the program folder, record the new version and start
// the program again; otherwise go on to the login.
//
// Update folder on the FTP server: VersaoFTP.ini, Morlidex.rar and Morlidex.rar.sig (the
// 64-byte detached Ed25519 signature of the archive, made by morlidex-sign).
#include "UMain.h"

#include <QString>

#include <cstdint>
#include <functional>

class TAtualizacao {
public:
    explicit TAtualizacao(TfrmMain& main);
    ~TAtualizacao();
    TAtualizacao(const TAtualizacao&) = delete;
    TAtualizacao& operator=(const TAtualizacao&) = delete;

    // The whole check. Ends with an update and a restart, with doLogin, or with the main
    // window left without a user (a failed step; the failure was shown). A failure to
    // download VersaoFTP.ini is raised to the caller.
    void VerificaAtualizacao();

    qint16 ObterNumeroVersaoLocal() const;
    // Downloads VersaoFTP.ini afresh and reads its number.
    qint16 ObterNumeroVersaoFTP();
    // Downloads the archive and its signature; a failure shows
    // "Erro ao baixar a atualização: " and ends the check silently.
    void BaixarAtualizacao();
    // Size and signature of the downloaded archive; a failure shows why and ends the check
    // silently, with nothing moved or unpacked.
    void VerificarAtualizacao();
    // Moves the executable aside, runs 7-Zip and waits for it; a failed extraction or a
    // missing new executable puts the previous executable back and ends the check silently.
    void DescompactarAtualizacao();
    void AtualizarNumeroVersao();

    // Progress of the FTP transfers.
    void IdFTPWorkBegin();
    void IdFTPWork(std::int64_t bytes);

    // A version text as a number: the dots removed, read as a decimal integer (0 when
    // empty, not a number or beyond 32 bits), held as a 16-bit signed number.
    static qint16 NumeroVersao(const QString& texto);

    // The executable of the client and the name it is moved aside to.
    static QString NomeExecutavel();
    static QString NomeBackup();

    // How the program starts again after an update: starts `programa` (the new executable)
    // and ends this run. Replaceable, so that a test can see the call without a new process.
    using Reinicio = std::function<void(const QString& programa)>;
    static void registrarReinicio(Reinicio reinicio); // empty: the standard restart

private:
    TfrmMain& main_;
    QString pasta_; // the executable's folder, with a trailing separator
    bool baixandoPacote_ = false; // progress is shown for the archive only
};

// Puts the update check behind the main window's update hook.
void RegistrarAtualizacao();
