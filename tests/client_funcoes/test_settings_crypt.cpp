// Config.ini reader, installation settings, the credentials cipher and its command-line
// tool.
#include "ClientSettings.h"
#include "uFuncoes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

// Forty capital letters A to Z, the only form cryptKey and Crypt accept; the tests either write it
// into the installation file or pass it to Crypt directly.
const QString Key = QStringLiteral("QWERTYUIOPASDFGHJKLZXCVBNMMNBVCXZLKJHGFD");
// A second valid key: the hand-worked cipher texts below are made with it, and deciphering Key's
// output with it must not give the text back.
const QString OtherKey = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN");

// Truncate replaces the whole content, so a rewrite of Config.ini between reads leaves nothing of
// the earlier text; the ASSERT_TRUE returns only from this helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// Each test lays out an installation folder of its own and points the program there.
class Installation : public ::testing::Test {
protected:
    // Stops the test if the temporary folder could not be made, then points programFolder at it,
    // so ConfigIni and InstallSettings look for their files inside it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setProgramFolder(dir.path());
    }
    // Resets the program folder so that no later test reads this test's folder, which
    // QTemporaryDir deletes together with the fixture.
    void TearDown() override { setProgramFolder({}); }
    QString file(const QString& name) const { return dir.filePath(name); }
    // The file name comes from InstallSettings::FileName; the test below expects the path to end
    // in "Morlidex.install.ini".
    void writeInstall(const QByteArray& text) { writeFile(file(InstallSettings::FileName), text); }

    QTemporaryDir dir;
};

} // namespace

// ---- Config.ini -------------------------------------------------------------------------

TEST_F(Installation, ConfigIniLivesInTheProgramFolder)
{
    // The folder comes back absolute and ends in "/", so file names are joined to it directly, as
    // Config.ini is on the next line.
    EXPECT_EQ(programFolder(), QDir(dir.path()).absolutePath() + '/');
    EXPECT_EQ(ConfigIni().path(), programFolder() + "Config.ini");
    writeFile(file("Config.ini"), "[servidor]\nip=10.0.0.5\n");
    EXPECT_EQ(ConfigIni().ReadString("servidor", "ip"), "10.0.0.5");
}

// The reader is made before any file exists: every read gives empty or the caller's default, and
// ValueExists reports false.
TEST_F(Installation, AbsentConfigIniReadsEmptyOrTheDefault)
{
    const ConfigIni ini;
    EXPECT_FALSE(QFile::exists(ini.path()));
    EXPECT_EQ(ini.ReadString("servidor", "ip"), "");
    EXPECT_EQ(ini.ReadString("servidor", "port", "8082"), "8082");
    EXPECT_FALSE(ini.ValueExists("servidor", "port"));
}

TEST_F(Installation, NamesWithoutRegardToCaseAndValuesTrimmed)
{
    // Section and key names in mixed case, CRLF line ends and blanks on both sides of "=" and of
    // the value; the reads use other cases and expect trimmed values.
    writeFile(file("Config.ini"), "[Servidor]\r\n  IP =  192.168.0.10  \r\nPort=9000\r\n"
                                  "[FTP]\r\nPath_Atualizacao=/morlidex/\r\n"
                                  "[geral]\r\nurl=http://ws.example/api/\r\n");
    const ConfigIni ini;
    EXPECT_EQ(ini.ReadString("servidor", "ip"), "192.168.0.10");
    EXPECT_EQ(ini.ReadString("SERVIDOR", "PORT", "8082"), "9000");
    EXPECT_EQ(ini.ReadString("ftp", "path_atualizacao"), "/morlidex/");
    EXPECT_EQ(ini.ReadString("Geral", "URL"), "http://ws.example/api/");
    // A key of another section is not found in this one.
    EXPECT_EQ(ini.ReadString("ftp", "ip", "none"), "none");
    EXPECT_TRUE(ini.ValueExists("Ftp", "PATH_ATUALIZACAO"));
}

// An empty value counts as present, so ReadString returns "" instead of the default "8082"; the
// default applies only when the key is absent.
TEST_F(Installation, EmptyValueIsPresentAndNotReplacedByTheDefault)
{
    writeFile(file("Config.ini"), "[servidor]\nport=\n");
    const ConfigIni ini;
    EXPECT_TRUE(ini.ValueExists("servidor", "port"));
    EXPECT_EQ(ini.ReadString("servidor", "port", "8082"), "");
}

// The one ConfigIni object must see each rewrite and the removal, so it cannot keep the file's
// contents between calls.
TEST_F(Installation, ValuesAreReadAfreshAfterTheFileChanges)
{
    const ConfigIni ini; // one reader, as the data module keeps it
    writeFile(file("Config.ini"), "[report]\ndir=/srv/relatorios/\n");
    EXPECT_EQ(ini.ReadString("report", "dir"), "/srv/relatorios/");
    writeFile(file("Config.ini"), "[report]\ndir=/home/prefeitura/layouts/\n");
    EXPECT_EQ(ini.ReadString("report", "dir"), "/home/prefeitura/layouts/");
    QFile::remove(file("Config.ini"));
    EXPECT_EQ(ini.ReadString("report", "dir"), "");
}

// The value is written as UTF-8 bytes and must come back as the same characters, so the file is
// read as UTF-8.
TEST_F(Installation, UnicodeValuesComeBackAsWritten)
{
    writeFile(file("Config.ini"), "[report]\ndir=/srv/relatórios/São Paulo/\n");
    EXPECT_EQ(ConfigIni().ReadString("report", "dir"), QString::fromUtf8("/srv/relatórios/São Paulo/"));
}

// ---- Installation settings --------------------------------------------------------------

TEST_F(Installation, InstallationSettingsWithEveryKey)
{
    // Every section and key the installation file knows, each with a value that can be told apart
    // from the defaults.
    writeInstall("[crypt]\nkey=" + Key.toLatin1() +
                 "\n[devolucao]\nbanco=Banco do Brasil\nagencia=1234-5\nconta=98765-0\ncnpj=46523015000135\n"
                 "[consulta]\ncnpj_url=http://127.0.0.1:8099/\nsat_url=https://sat.example\n"
                 "nfe_url=https://nfe.example//\nnfce_url=https://nfce.example\n"
                 "[atualizacao]\nchave_publica=d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\n");
    const InstallSettings s;
    EXPECT_EQ(s.path(), programFolder() + "Morlidex.install.ini");
    EXPECT_EQ(s.cryptKey(), Key);
    const auto d = s.deposit();
    EXPECT_EQ(d.banco, "Banco do Brasil");
    EXPECT_EQ(d.agencia, "1234-5");
    EXPECT_EQ(d.conta, "98765-0");
    EXPECT_EQ(d.cnpj, "46523015000135");
    EXPECT_EQ(s.cnpjLookupBaseUrl(), "http://127.0.0.1:8099");
    EXPECT_EQ(s.satConsultaBaseUrl(), "https://sat.example");
    EXPECT_EQ(s.nfeConsultaBaseUrl(), "https://nfe.example");
    EXPECT_EQ(s.nfceConsultaBaseUrl(), "https://nfce.example");
    // The 64 hex digits decode to 32 bytes, and encoding those bytes back to hex must give the
    // same text.
    const QByteArray pk = s.updatePublicKey();
    ASSERT_EQ(pk.size(), 32);
    EXPECT_EQ(pk.toHex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

// With no installation file the four lookup addresses take fixed defaults and the deposit is
// empty, but both secrets throw EInstallSettings instead of returning an empty value.
TEST_F(Installation, AbsentInstallationSettingsGiveTheDocumentedAddressesAndNoSecrets)
{
    const InstallSettings s;
    EXPECT_EQ(s.cnpjLookupBaseUrl(), "https://receitaws.com.br");
    EXPECT_EQ(s.satConsultaBaseUrl(), "https://satsp.fazenda.sp.gov.br");
    EXPECT_EQ(s.nfeConsultaBaseUrl(), "https://www.nfe.fazenda.gov.br");
    EXPECT_EQ(s.nfceConsultaBaseUrl(), "https://www.nfce.fazenda.sp.gov.br");
    EXPECT_TRUE(s.deposit().banco.isEmpty());
    EXPECT_THROW(s.cryptKey(), EInstallSettings);
    EXPECT_THROW(s.updatePublicKey(), EInstallSettings);
}

TEST_F(Installation, MalformedKeysAreRefusedWithTheFileNamed)
{
    // Each line breaks the rule of exactly forty capital letters A to Z in one way; every one must
    // be refused with a message naming the installation file.
    const struct {
        const char* line;
    } cases[] = {
        {"key=QWERTYUIOPASDFGHJKLZXCVBNMMNBVCXZLKJHGF"},   // 39 letters
        {"key=QWERTYUIOPASDFGHJKLZXCVBNMMNBVCXZLKJHGFDS"}, // 41
        {"key=qwertyuiopasdfghjklzxcvbnmmnbvcxzlkjhgfd"},  // lower case
        {"key=QWERTYUIOPASDFGHJKLZXCVBNMMNBVCXZLKJHG1D"},  // a digit
        {"key=QWERTYUIOPASDFGHJKLZXCVBNMMNBVCXZLKJHGÇD"},  // not ASCII
    };
    // try and ADD_FAILURE in place of EXPECT_THROW, so that the message of the caught exception
    // can be checked as well.
    for (const auto& c : cases) {
        writeInstall(QByteArray("[crypt]\n") + c.line + "\n");
        try {
            InstallSettings().cryptKey();
            ADD_FAILURE() << "accepted " << c.line;
        } catch (const EInstallSettings& e) {
            EXPECT_NE(std::string(e.what()).find("Morlidex.install.ini"), std::string::npos) << e.what();
        }
    }
    // Public keys refused: one only six digits long, and one of the right length holding
    // characters that are not hex.
    for (const char* pk : {"d75a98", "zz5a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"}) {
        writeInstall(QByteArray("[atualizacao]\nchave_publica=") + pk + "\n");
        EXPECT_THROW(InstallSettings().updatePublicKey(), EInstallSettings) << pk;
    }
}

// ---- Crypt ------------------------------------------------------------------------------

TEST(Crypt, DeciphersKnownTexts)
{
    // Worked by hand from the algorithm with the key ABCD...: "1010C8" is offset 16,
    // then ((65 + 16) mod 255) xor 65 = 16, then ((122 + 16) mod 255) xor 66 = 200.
    EXPECT_EQ(Crypt("D", "1010C8", OtherKey), "Az");
    // Lower-case hex digits in the cipher text are read the same as capitals.
    EXPECT_EQ(Crypt("D", "1010c8", OtherKey), "Az");
    // Offset 240: (65 + 240) mod 255 = 50, xor 65 = 115; deciphering wraps back round.
    EXPECT_EQ(Crypt("D", "F073", OtherKey), "A");
    // Odd lengths: three characters read the last one alone; five stop before it.
    EXPECT_EQ(Crypt("D", "101", OtherKey), "0");
    EXPECT_EQ(Crypt("D", "1010C", OtherKey), "A");
}

// Empty text gives empty for any action, known or not; a non-empty text with an action other than
// exactly "C" or "D" also gives empty, with no exception, so case, a leading blank and "CD" do not
// count.
TEST(Crypt, EmptyTextAndUnknownActionsGiveEmpty)
{
    for (const char* action : {"C", "D", "", "c", "d", "X", "CD"})
        EXPECT_EQ(Crypt(action, "", Key), "") << action;
    for (const char* action : {"", "c", "d", "X", "CD", " C"})
        EXPECT_EQ(Crypt(action, "1010C8", Key), "") << action;
}

// The output is a random two-digit hex offset followed by two hex digits per character; each
// character is added to the previous output value (the offset for the first), taken mod 255 and
// xored with key character i mod 40, so past forty characters the key starts again.
TEST(Crypt, EncipheringFollowsTheChainWithTheKeyStartingAgainAfterForty)
{
    const QString text = QStringLiteral("senha-com-mais-de-quarenta-caracteres-para-voltar-ao-inicio!");
    ASSERT_GT(text.size(), 45);
    const QString out = Crypt("C", text, Key);
    // For example a 60-character text gives 2 + 120 = 122 hex digits.
    ASSERT_EQ(out.size(), 2 + 2 * text.size());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]+$").match(out).hasMatch()) << out.toStdString();
    bool ok = false;
    int offset = out.left(2).toInt(&ok, 16);
    ASSERT_TRUE(ok);
    for (int i = 0; i < text.size(); ++i) {
        const int expected = ((text[i].unicode() + offset) % 255) ^ Key[i % 40].unicode();
        const int v = out.mid(2 + 2 * i, 2).toInt(&ok, 16);
        ASSERT_EQ(v, expected) << "character " << i;
        // Each output value is the next character's offset, so a change in one character changes
        // every pair after it.
        offset = v;
    }
    EXPECT_EQ(Crypt("D", out, Key), text);
    EXPECT_NE(Crypt("D", out, OtherKey), text);
}

// Codes 1 to 254 are the range the tool below says the cipher can carry; the whole range is tried
// at once and each code alone.
TEST(Crypt, EveryCharacterFromCode1To254RoundTrips)
{
    QString all;
    for (int c = 1; c <= 254; ++c)
        all += QChar(char16_t(c));
    for (int round = 0; round < 20; ++round) // different random offsets
        ASSERT_EQ(Crypt("D", Crypt("C", all, Key), Key), all);
    for (int c = 1; c <= 254; ++c) {
        const QString one = QString(QChar(char16_t(c)));
        // A single character also tests the shortest cipher text: the offset and one pair.
        ASSERT_EQ(Crypt("D", Crypt("C", one, Key), Key), one) << c;
    }
}

// 64 encipherings of the same text must not all come out equal, which a fixed offset would give.
TEST(Crypt, TheOffsetIsDrawnAfresh)
{
    std::set<QString> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(Crypt("C", "admin", Key));
    EXPECT_GT(seen.size(), 1u);
}

TEST(Crypt, MalformedCipherTextRaisesTheConversionError)
{
    // Malformed cipher texts: the offset with no pair, a single digit, non-hex pairs, blanks, a
    // "0x" prefix, signs and a non-ASCII character; "10" throws although "101" and "1010C"
    // decipher.
    for (const char* bad : {"10", "1", "XY10", "10ZZ", "10 1", "0x10", "10+1", "10-1", "10é1"})
        EXPECT_THROW(Crypt("D", bad, Key), EConvertError) << bad;
}

// The key is checked before anything else, for deciphering as well as enciphering: "ABC" is too
// short and the lower-case key is refused.
TEST(Crypt, RefusesAKeyThatIsNotFortyCapitalLetters)
{
    EXPECT_THROW(Crypt("D", "1010C8", "ABC"), EInstallSettings);
    EXPECT_THROW(Crypt("C", "x", OtherKey.toLower()), EInstallSettings);
}

// Crypt without a key reads the installation file on each call: with no file it throws, after
// OtherKey is written the hand-worked text deciphers, after Key is written it no longer does.
TEST_F(Installation, TheInstallationKeyIsReadAtEveryCall)
{
    EXPECT_EQ(Crypt("D", ""), "") << "an empty value needs no key";
    EXPECT_THROW(Crypt("D", "1010C8"), EInstallSettings);
    writeInstall("[crypt]\nkey=" + OtherKey.toLatin1() + "\n");
    EXPECT_EQ(Crypt("D", "1010C8"), "Az");
    writeInstall("[crypt]\nkey=" + Key.toLatin1() + "\n");
    // Enciphered with the key read from the file and deciphered with Key passed directly, so the
    // one-argument form uses the file's key.
    EXPECT_EQ(Crypt("D", Crypt("C", "operador"), Key), "operador");
    EXPECT_NE(Crypt("D", "1010C8"), "Az");
}

// ---- the installer's tool ---------------------------------------------------------------

namespace {

// The tool's exit code and both outputs, decoded from UTF-8.
struct ToolRun {
    int exitCode;
    QString out;
    QString err;
};

// Starts the tool at the path in MORLIDEX_CRYPT_TOOL, writes the input and closes standard input
// so that a tool reading lines reaches the end, then waits up to 60 s; EXPECT rather than ASSERT,
// since gtest's ASSERT needs a function returning void.
ToolRun runTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(MORLIDEX_CRYPT_TOOL), args);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST_F(Installation, ToolEnciphersWhatTheClientDeciphers)
{
    writeInstall("[crypt]\nkey=" + Key.toLatin1() + "\n");
    const QString settings = file(InstallSettings::FileName);

    // Values from the standard input, so that no password stands on a command line.
    const ToolRun fromStdin =
        runTool({"--settings", settings}, QString::fromUtf8("usuario.dw\nSenh@ forte çé\n\n").toUtf8());
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err.toStdString();
    const QStringList lines = fromStdin.out.split('\n');
    ASSERT_EQ(lines.size(), 4); // three values and the final line break
    EXPECT_EQ(Crypt("D", lines[0]), "usuario.dw");
    EXPECT_EQ(Crypt("D", lines[1]), QString::fromUtf8("Senh@ forte çé"));
    // An empty input line comes out as an empty line, as Crypt gives "" for an empty text.
    EXPECT_EQ(lines[2], "");

    // As arguments; what the tool prints goes into Config.ini and the reader gives it back.
    const ToolRun fromArgs = runTool({"--settings", settings, "ftpuser", "ftp#pass;1"});
    ASSERT_EQ(fromArgs.exitCode, 0) << fromArgs.err.toStdString();
    // trimmed drops the final line break, so exactly the two cipher texts remain.
    const QStringList values = fromArgs.out.trimmed().split('\n');
    ASSERT_EQ(values.size(), 2);
    // The cipher texts are hex digits only, so toLatin1 loses nothing when they are written into
    // Config.ini.
    writeFile(file("Config.ini"),
              "[ftp]\nusername=" + values[0].toLatin1() + "\npassword=" + values[1].toLatin1() + "\n");
    const ConfigIni ini;
    EXPECT_EQ(Crypt("D", ini.ReadString("ftp", "username")), "ftpuser");
    EXPECT_EQ(Crypt("D", ini.ReadString("ftp", "password")), "ftp#pass;1");
}

TEST_F(Installation, ToolRefusesWhatTheCipherCannotCarryAndAMissingKey)
{
    writeInstall("[crypt]\nkey=" + Key.toLatin1() + "\n");
    const QString settings = file(InstallSettings::FileName);
    // "€" is outside codes 1 to 254: the tool exits with 1, prints nothing to standard output and
    // names the range in its error output.
    const ToolRun euro = runTool({"--settings", settings}, QString::fromUtf8("custa 5€\n").toUtf8());
    EXPECT_EQ(euro.exitCode, 1);
    EXPECT_TRUE(euro.out.isEmpty());
    EXPECT_TRUE(euro.err.contains("1 a 254")) << euro.err.toStdString();

    // A settings file that does not exist gives exit code 1 and an error naming the "[crypt] key"
    // entry.
    const ToolRun noKey = runTool({"--settings", file("absent.ini"), "x"});
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_TRUE(noKey.out.isEmpty());
    EXPECT_TRUE(noKey.err.contains("[crypt] key")) << noKey.err.toStdString();

    // Usage errors exit with 2: "--settings" with no path after it, and an unknown option.
    EXPECT_EQ(runTool({"--settings"}).exitCode, 2);
    EXPECT_EQ(runTool({"--unknown"}).exitCode, 2);
}

TEST_F(Installation, ToolMakesAFreshKeyForANewInstallation)
{
    // Two runs must print different keys; the first must pass isValidCryptKey and then encipher a
    // value the client deciphers with it.
    const ToolRun first = runTool({"--gerar-chave"});
    const ToolRun second = runTool({"--gerar-chave"});
    ASSERT_EQ(first.exitCode, 0);
    const QString key = first.out.trimmed();
    EXPECT_TRUE(isValidCryptKey(key)) << key.toStdString();
    EXPECT_NE(key, second.out.trimmed());
    writeInstall("[crypt]\nkey=" + key.toLatin1() + "\n");
    const ToolRun value = runTool({"--settings", file(InstallSettings::FileName), "segredo"});
    ASSERT_EQ(value.exitCode, 0) << value.err.toStdString();
    EXPECT_EQ(Crypt("D", value.out.trimmed()), "segredo");
}
