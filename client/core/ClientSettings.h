#pragma once
// The client's two settings files, both beside the executable and both only read:
//  - Config.ini: the data server, the web service, the FTP server and the report folder
//    (the reader behind the data module's RegIni);
//  - Morlidex.install.ini: what belongs to one installation and is kept apart from
//    Config.ini (the cipher key of the stored credentials, the refund deposit details,
//    the public look-up and consultation addresses, the update signing key).
// Every read opens the file afresh, so an edit takes effect at the next read.
// docs/settings.md lists every key.
#include <QByteArray>
#include <QString>

#include <stdexcept>

// Folder of the running program (not the current directory), ending with "/".
QString programFolder();
// Points programFolder() at another folder (tools acting for an installation, tests that
// lay out an installation in a temporary folder); an empty text goes back to the
// program's own folder.
void setProgramFolder(const QString& folder);

// Raised when an installation setting that a routine cannot do without is absent or
// malformed; the text names the file and the key.
class EInstallSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Windows-INI reading with QString values: section and key names without regard to case,
// values trimmed, the default when the file, the section or the key is absent.
class ConfigIni {
public:
    // Points at programFolder() + "Config.ini".
    ConfigIni();
    explicit ConfigIni(QString path);

    QString path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    bool ValueExists(const QString& section, const QString& key) const;

private:
    QString path_;
};

// The installation settings file, "Morlidex.install.ini" beside the executable.
class InstallSettings {
public:
    static constexpr const char* FileName = "Morlidex.install.ini";

    // Points at programFolder() + FileName.
    InstallSettings();
    explicit InstallSettings(QString path);

    QString path() const { return ini_.path(); }

    // [crypt] key: the 40 upper-case ASCII letters of Crypt. Absent or malformed:
    // EInstallSettings (there is no built-in key).
    QString cryptKey() const;

    // [devolucao]: where the unspent balance of an advance is deposited.
    struct Deposit {
        QString banco;   // the bank's name
        QString agencia; // agency
        QString conta;   // account
        QString cnpj;    // the municipality's CNPJ, 14 digits
    };
    Deposit deposit() const;

    // [consulta]: base URLs (scheme and host, no trailing "/") of the public CNPJ look-up and
    // of the tax authority's consultation pages; the documented defaults when absent.
    QString cnpjLookupBaseUrl() const;
    QString satConsultaBaseUrl() const;
    QString nfeConsultaBaseUrl() const;
    QString nfceConsultaBaseUrl() const;

    // [atualizacao] chave_publica: the Ed25519 public key (64 hexadecimal digits) that the
    // update archive's detached signature is checked against. Absent or malformed:
    // EInstallSettings, so no update is installed unchecked.
    QByteArray updatePublicKey() const;

private:
    ConfigIni ini_;
};

// Checks a Crypt key: exactly 40 characters, each an upper-case ASCII letter.
bool isValidCryptKey(const QString& key);
