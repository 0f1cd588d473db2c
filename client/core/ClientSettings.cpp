/*
 * Finds the program's folder and reads the two settings files through IniFile, opening the file
 * again on every read. A folder set by setProgramFolder wins over the detected one. ConfigIni
 * turns QString section and key names into std::string for IniFile and turns the value back.
 * InstallSettings wraps one ConfigIni and adds checks that throw EInstallSettings (cipher key,
 * update key), plus defaults and trailing-slash trimming for the base URLs. Both classes fix their
 * path when constructed, so setProgramFolder must run before a default-constructed one is made.
 */
#include "ClientSettings.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <mutex>

namespace {

// Guards folderOverride, so that a read in programFolder and a change in setProgramFolder on
// different threads do not race.
std::mutex folderMutex;
// Empty means no override is set; otherwise it is an absolute folder ending in "/".
QString folderOverride;

// Turns native separators into '/' and appends one slash only if missing, so "C:\app" becomes
// "C:/app/" and "/opt/x/" stays as it is.
QString withSlash(QString folder)
{
    folder = QDir::fromNativeSeparators(folder);
    if (!folder.endsWith('/'))
        folder += '/';
    return folder;
}

// Encodes the path the way QFile does for file names, so a path with non-ASCII characters reaches
// IniFile as the bytes the file system expects.
std::string toLocal(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString stripTrailingSlashes(QString url)
{
    while (url.endsWith('/'))
        url.chop(1);
    return url;
}

} // namespace

// Order of the search: the override, then the application object's folder, then the target of
// /proc/self/exe, and last the current directory; each answer ends with "/".
QString programFolder()
{
    {
        // The inner block releases the lock before the slower lookups below.
        std::lock_guard lock(folderMutex);
        if (!folderOverride.isEmpty())
            return folderOverride;
    }
    if (QCoreApplication::instance())
        return withSlash(QCoreApplication::applicationDirPath());
    // No application object (command-line tools before it exists): ask the system.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Empty when /proc/self/exe is not a readable link, as on systems without /proc.
    if (!exe.isEmpty())
        return withSlash(QFileInfo(exe).absolutePath());
    return withSlash(QDir::currentPath());
}

void setProgramFolder(const QString& folder)
{
    std::lock_guard lock(folderMutex);
    // A relative folder is made absolute against the current directory at the moment of the call,
    // so a later change of directory does not move it.
    folderOverride = folder.isEmpty() ? QString() : withSlash(QFileInfo(folder).absoluteFilePath());
}

ConfigIni::ConfigIni() : path_(programFolder() + QStringLiteral("Config.ini")) {}

ConfigIni::ConfigIni(QString path) : path_(std::move(path)) {}

QString ConfigIni::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    // A new IniFile is built for each call, so an edit to the file shows at the next read. Values
    // pass through std::string both ways.
    const auto value = IniFile(toLocal(path_)).find(section.toStdString(), key.toStdString());
    return value ? QString::fromStdString(*value) : defaultValue;
}

// Does the same lookup as ReadString but reports only whether IniFile found the key.
bool ConfigIni::ValueExists(const QString& section, const QString& key) const
{
    return IniFile(toLocal(path_)).find(section.toStdString(), key.toStdString()).has_value();
}

// For example, a 40-letter text with one lower-case letter fails, and so does "ABC" (wrong
// length); digits and accented letters are never accepted.
bool isValidCryptKey(const QString& key)
{
    if (key.size() != 40)
        return false;
    for (const QChar c : key)
        if (c < QChar('A') || c > QChar('Z'))
            return false;
    return true;
}

InstallSettings::InstallSettings() : ini_(programFolder() + QLatin1String(FileName)) {}

InstallSettings::InstallSettings(QString path) : ini_(std::move(path)) {}

QString InstallSettings::cryptKey() const
{
    // An empty result covers both an absent key and a key with an empty value; both give the
    // "missing" exception, while a non-empty text that fails isValidCryptKey gives the "invalid"
    // one.
    const QString key = ini_.ReadString(QStringLiteral("crypt"), QStringLiteral("key"));
    if (key.isEmpty())
        throw EInstallSettings(QStringLiteral("Chave de criptografia ausente: [crypt] key em %1")
                                   .arg(QDir::toNativeSeparators(path()))
                                   .toStdString());
    if (!isValidCryptKey(key))
        throw EInstallSettings(
            QStringLiteral("Chave de criptografia inválida em %1: [crypt] key deve ter 40 letras maiúsculas (A-Z)")
                .arg(QDir::toNativeSeparators(path()))
                .toStdString());
    return key;
}

// No check is made: each absent key gives an empty string.
InstallSettings::Deposit InstallSettings::deposit() const
{
    const QString s = QStringLiteral("devolucao");
    return {ini_.ReadString(s, QStringLiteral("banco")), ini_.ReadString(s, QStringLiteral("agencia")),
            ini_.ReadString(s, QStringLiteral("conta")), ini_.ReadString(s, QStringLiteral("cnpj"))};
}

QString InstallSettings::cnpjLookupBaseUrl() const
{
    return stripTrailingSlashes(ini_.ReadString(QStringLiteral("consulta"), QStringLiteral("cnpj_url"),
                                                QStringLiteral("https://receitaws.com.br")));
}

QString InstallSettings::satConsultaBaseUrl() const
{
    return stripTrailingSlashes(ini_.ReadString(QStringLiteral("consulta"), QStringLiteral("sat_url"),
                                                QStringLiteral("https://satsp.fazenda.sp.gov.br")));
}

QString InstallSettings::nfeConsultaBaseUrl() const
{
    return stripTrailingSlashes(ini_.ReadString(QStringLiteral("consulta"), QStringLiteral("nfe_url"),
                                                QStringLiteral("https://www.nfe.fazenda.gov.br")));
}

QString InstallSettings::nfceConsultaBaseUrl() const
{
    return stripTrailingSlashes(ini_.ReadString(QStringLiteral("consulta"), QStringLiteral("nfce_url"),
                                                QStringLiteral("https://www.nfce.fazenda.sp.gov.br")));
}

QByteArray InstallSettings::updatePublicKey() const
{
    const QString hex = ini_.ReadString(QStringLiteral("atualizacao"), QStringLiteral("chave_publica"));
    // Builds the exception without throwing it, so that each throw below names both the problem
    // and the file.
    const auto fail = [&](const QString& what) {
        return EInstallSettings(QStringLiteral("%1: [atualizacao] chave_publica em %2")
                                    .arg(what, QDir::toNativeSeparators(path()))
                                    .toStdString());
    };
    if (hex.isEmpty())
        throw fail(QStringLiteral("Chave pública de atualização ausente"));
    // The length is checked first; the loop then ANDs each character. The test below 128 keeps
    // std::isxdigit to ASCII values, so non-ASCII characters are rejected.
    bool hexOnly = hex.size() == 64;
    for (const QChar c : hex)
        hexOnly = hexOnly && c.unicode() < 128 && std::isxdigit(c.unicode());
    if (!hexOnly)
        throw fail(QStringLiteral("Chave pública de atualização inválida (64 dígitos hexadecimais)"));
    // Upper- and lower-case digits are both accepted, and 64 digits give a 32-byte key.
    return QByteArray::fromHex(hex.toLatin1());
}
