#pragma once
// The self-update as the main window shows it: the steps themselves (versions, download,
// verification, unpacking, the recorded version) are PassosAtualizacao's, in the client's
// core; this class puts their progress on the window's update group, shows their failures
// and ends the check with a restart, with doLogin, or with the window left without a user.
#include "PassosAtualizacao.h"
#include "UMain.h"

#include <QString>

#include <functional>

class TAtualizacao {
public:
    explicit TAtualizacao(TfrmMain& main);
    TAtualizacao(const TAtualizacao&) = delete;
    TAtualizacao& operator=(const TAtualizacao&) = delete;

    // The whole check. Ends with an update and a restart, with doLogin, or with the main
    // window left without a user (a failed step; the failure was shown). A failure to
    // download VersaoFTP.ini is raised to the caller.
    void VerificaAtualizacao();

    qint16 ObterNumeroVersaoLocal() const { return passos_.numeroVersaoLocal(); }
    qint16 ObterNumeroVersaoFTP() { return passos_.numeroVersaoFTP(); }
    // Each of these shows its failure and ends the check silently.
    void BaixarAtualizacao();
    void VerificarAtualizacao();
    void DescompactarAtualizacao();
    void AtualizarNumeroVersao() { passos_.atualizarNumeroVersao(); }

    static qint16 NumeroVersao(const QString& texto) { return PassosAtualizacao::NumeroVersao(texto); }
    static QString NomeExecutavel() { return PassosAtualizacao::NomeExecutavel(); }
    static QString NomeBackup() { return PassosAtualizacao::NomeBackup(); }

    // How the program starts again after an update: starts `programa` (the new executable)
    // and ends this run. Replaceable, so that a test can see the call without a new process.
    using Reinicio = std::function<void(const QString& programa)>;
    static void registrarReinicio(Reinicio reinicio); // empty: the standard restart

private:
    TfrmMain& main_;
    QString pasta_; // the executable's folder, with a trailing separator
    PassosAtualizacao passos_;
};

// Puts the update check behind the main window's update hook.
void RegistrarAtualizacao();
