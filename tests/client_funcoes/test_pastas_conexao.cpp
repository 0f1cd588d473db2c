// Clearing a folder, and the connectivity test against network namespaces laid out with
// real interfaces and routes.
#include "uFuncoes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes a one-byte file. An ASSERT failure here returns only from this helper, not from the
// calling test, which then fails later on its own checks.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// When started is false, the shell either did not start or did not finish within 60 seconds;
// exitCode is then -1 and both texts are empty.
struct ShellRun {
    bool started;
    int exitCode;
    QString out;
    QString err;
};

// Runs the script through /bin/sh -c and trims both outputs, so the newline that main prints after
// the 1 or 0 is gone before tests compare against "1" or "0".
ShellRun runShell(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    if (!p.waitForStarted() || !p.waitForFinished(60000))
        return {false, -1, {}, {}};
    return {true, p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed(),
            QString::fromLocal8Bit(p.readAllStandardError()).trimmed()};
}

// The tests re-run this same binary with --limpar or --conexao inside a namespace, so the function
// under test sees the mounts or routes laid out there.
QString self()
{
    return QCoreApplication::applicationFilePath();
}

// Whether this machine lets us lay out namespaces (root, or the capabilities for it).
bool canUnshare(const char* what)
{
    // Both unshare and ip must be on the PATH, then a trial unshare of the requested kind ("-m" or
    // "-n") running true must exit 0.
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return false;
    const ShellRun r = runShell(QStringLiteral("unshare %1 true").arg(QLatin1String(what)));
    return r.started && r.exitCode == 0;
}

} // namespace

// ---- ClearDirectory ---------------------------------------------------------------------

TEST(ClearDirectory, DeletesTheFilesAndKeepsSubfolders)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + '/';
    touch(folder + "a.xml");
    touch(folder + ".oculto");
    touch(folder + "sem-extensao");
    touch(folder + "somente-leitura.txt");
    // A read-only file is still expected to go: on POSIX, unlinking depends on the folder's write
    // permission, not the file's.
    QFile::setPermissions(folder + "somente-leitura.txt", QFile::ReadOwner);
    // The link points at a name that is never created, so it is dangling; the listing below still
    // expects it gone.
    QFile::link(folder + "a-sumir", folder + "link-quebrado");
    ASSERT_TRUE(QDir(folder).mkpath("Enviados/dentro"));
    touch(folder + "Enviados/d.xml");

    EXPECT_TRUE(ClearDirectory(folder));
    // Hidden and System are included so the dotfile and the dangling link would show up if they
    // were left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"Enviados"});
    EXPECT_TRUE(QFile::exists(folder + "Enviados/d.xml"));
    EXPECT_TRUE(QDir(folder + "Enviados/dentro").exists());
}

TEST(ClearDirectory, EmptyAndMissingFoldersAreDone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    EXPECT_TRUE(ClearDirectory(tmp.path() + '/'));
    // The trailing slash matches how the other tests pass folder names.
    const QString missing = tmp.path() + "/nao-existe/";
    EXPECT_TRUE(ClearDirectory(missing));
    EXPECT_FALSE(QDir(missing).exists()) << "nothing is created";
}

TEST(ClearDirectory, AnEmptyNameIsNotTheCurrentDirectory)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    touch(tmp.path() + "/fica.txt");
    const QString before = QDir::currentPath();
    // With the current directory set to a folder holding a file, an empty name read as "." would
    // delete fica.txt.
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    const bool result = ClearDirectory(QString());
    // Restored before any expectation, so a failed check cannot leave the process inside the
    // temporary folder.
    QDir::setCurrent(before);
    EXPECT_TRUE(result);
    EXPECT_TRUE(QFile::exists(tmp.path() + "/fica.txt"));
}

TEST(ClearDirectory, StopsAtTheFirstFileThatCannotGo)
{
    if (!canUnshare("-m"))
        GTEST_SKIP() << "mount namespaces are not available to this user";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + '/';
    for (const char* name : {"a.xml", "b.xml", "c.xml", "alvo"})
        touch(folder + name);
    // A file with something mounted over it cannot be unlinked (EBUSY).
    const ShellRun r =
        runShell(QStringLiteral("unshare -m --propagation private sh -c 'mount --bind \"%1alvo\" \"%1b.xml\" "
                                "&& exec \"%2\" --limpar \"%1\"'")
                     .arg(folder, self()));
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "0");
    EXPECT_FALSE(QFile::exists(folder + "a.xml")) << "the files before it went";
    EXPECT_TRUE(QFile::exists(folder + "b.xml"));
    EXPECT_TRUE(QFile::exists(folder + "c.xml")) << "the files after it stay";
}

// ---- connectivity ------------------------------------------------------------------------

TEST(Conexao, DefaultRouteInterfacesFromTheKernelTables)
{
    // The rows are in /proc/net/route form. A default route has destination 00000000. tun0's flags
    // 0201 carry the reject bit 0x0200, which keeps it out.
    const QByteArray v4 = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                          "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                          "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                          "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                          "tun0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"; // a reject route
    // The rows are in /proc/net/ipv6_route form, where prefix length 00 marks a default route.
    // eth1 has a /64 (0x40) prefix, so it is not a default. lo's flags include the reject bit
    // 0x200. The expected order is the IPv4 interfaces first, then the IPv6 ones.
    const QByteArray v6 = "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                          "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth1\n"
                          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                          "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     wwan0\n"
                          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                          "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    EXPECT_EQ(defaultRouteInterfaces(v4, v6), (QStringList{"eth0", "wwan0"}));
    EXPECT_EQ(defaultRouteInterfaces(v4, {}), QStringList{"eth0"});
    // Keeping only the header line leaves no route rows, so the result is empty.
    EXPECT_TRUE(defaultRouteInterfaces(QByteArray(v4).left(v4.indexOf('\n') + 1), {}).isEmpty());
    EXPECT_TRUE(defaultRouteInterfaces({}, {}).isEmpty());
}

TEST(Conexao, TheSystemsViewInsideNetworkNamespaces)
{
    if (!canUnshare("-n"))
        GTEST_SKIP() << "network namespaces are not available to this user";
    // A veth pair has carrier only while both ends are up; taking v1 down in a case below removes
    // v0's carrier.
    const QString veth = QStringLiteral("ip link add v0 type veth peer name v1 && ip link set v0 up && "
                                        "ip link set v1 up && ip addr add 10.9.0.1/24 dev v0");
    struct Case {
        const char* what;
        QString setup;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing but a down loopback", QStringLiteral("true"), "0"},
        {"a default route over the loopback", QStringLiteral("ip link set lo up && ip route add default dev lo"), "0"},
        {"an interface up with no default route", veth, "0"},
        {"a default route over an interface up", veth + " && ip route add default via 10.9.0.2", "1"},
        {"the same interface without carrier", veth + " && ip route add default via 10.9.0.2 && ip link set v1 down",
         "0"},
        {"an interface taken down", veth + " && ip route add default via 10.9.0.2 && ip link set v0 down", "0"},
        {"an IPv6 default route only",
         veth + " && ip -6 addr add fd00::1/64 dev v0 nodad && ip -6 route add default via fd00::2 dev v0", "1"},
    };
    for (const Case& c : cases) {
        const ShellRun r =
            runShell(QStringLiteral("unshare -n sh -c '%1 && exec \"%2\" --conexao'").arg(c.setup, self()));
        ASSERT_TRUE(r.started) << c.what;
        // main always returns 0 for --conexao, so a nonzero exit here means the setup commands
        // failed.
        ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), c.expected) << c.what;
    }
}
