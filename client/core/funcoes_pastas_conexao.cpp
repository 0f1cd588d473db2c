// uFuncoes: folders and the connection check.
#include "uFuncoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>

// ---- Folders, connection ------------------------------------------------------------

bool ClearDirectory(const QString& aDirectory)
{
    // An empty name would mean the current directory: there is no folder to clear.
    if (aDirectory.isEmpty())
        return true;
    QDir dir(aDirectory);
    if (!dir.exists())
        return true;
    // Only files are listed (hidden and system ones included); QDir::Dirs is not asked for, so
    // subfolders and their contents are never touched.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& f : files) {
        // A failed remove counts only when the file still exists, so a file already gone by then
        // does not stop the loop or make the result false.
        if (!QFile::remove(f.absoluteFilePath()) && QFileInfo::exists(f.absoluteFilePath()))
            return false;
    }
    return true;
}

QStringList defaultRouteInterfaces(const QByteArray& procNetRoute, const QByteArray& procNetIpv6Route)
{
    // Linux route flag bits as they appear in the Flags column: a route must have RTF_UP set and
    // RTF_REJECT clear to count.
    constexpr unsigned RTF_UP = 0x0001;
    constexpr unsigned RTF_REJECT = 0x0200;
    QStringList names;
    const auto add = [&](const QString& name) {
        // The loopback "lo" is never listed, and a name seen before is skipped, so an interface
        // with both an IPv4 and an IPv6 default route appears once, in first-seen order.
        if (!name.isEmpty() && name != QLatin1String("lo") && !names.contains(name))
            names << name;
    };
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ... (hexadecimal), a header line first.
    const QList<QByteArray> lines4 = procNetRoute.split('\n');
    // Starts at 1 to skip the header line; the empty piece after the final newline has fewer than
    // 8 fields and is skipped.
    for (qsizetype i = 1; i < lines4.size(); ++i) {
        const QList<QByteArray> f = lines4[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool okFlags = false, okDest = false, okMask = false;
        const unsigned flags = f[3].toUInt(&okFlags, 16);
        const unsigned dest = f[1].toUInt(&okDest, 16);
        const unsigned mask = f[7].toUInt(&okMask, 16);
        // A default route has destination 0 and mask 0: for a line "eth0 00000000 ... 0003 ...
        // 00000000", flags 0003 has bit 0x0001 set and bit 0x0200 clear, so eth0 is added.
        if (okFlags && okDest && okMask && dest == 0 && mask == 0 && (flags & RTF_UP) && !(flags & RTF_REJECT))
            add(QString::fromLatin1(f[0]));
    }
    // Destination PrefixLen Source SrcPrefixLen NextHop Metric RefCnt Use Flags Iface, no header.
    for (const QByteArray& line : procNetIpv6Route.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10)
            continue;
        bool okFlags = false;
        const unsigned flags = f[8].toUInt(&okFlags, 16);
        // The IPv6 default route is destination "::", written as 32 zero hex digits, with prefix
        // length "00".
        if (okFlags && f[0] == QByteArray(32, '0') && f[1] == "00" && (flags & RTF_UP) && !(flags & RTF_REJECT))
            add(QString::fromLatin1(f[9]));
    }
    return names;
}

bool VerificarExisteConexaoComInternet()
{
    const auto readAll = [](const char* path) {
        QFile f(QString::fromLatin1(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // A file that cannot be opened reads as empty bytes, so that address family adds no interface;
    // when both are unreadable the answer is false.
    const QStringList names = defaultRouteInterfaces(readAll("/proc/net/route"), readAll("/proc/net/ipv6_route"));
    for (const QString& name : names) {
        const QNetworkInterface iface = QNetworkInterface::interfaceFromName(name);
        const auto flags = iface.flags();
        // A default route alone is not enough: the interface must also be up, running and not
        // loopback; a name QNetworkInterface does not know gives an invalid interface, which
        // isValid rejects.
        if (iface.isValid() && (flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
            !(flags & QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}
