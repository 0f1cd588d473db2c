// uFuncoes: the cipher of the stored credentials.
#include "uFuncoes.h"

#include "ClientSettings.h"

#include <QRandomGenerator>

// ---- Cipher of the stored credentials -------------------------------------------------

namespace {

// The value of count characters from pos read as hexadecimal (fewer at the end of Src);
// EConvertError when there are none or one is not a hexadecimal digit.
int hexValue(const QString& Src, int pos, int count)
{
    const QString digits = Src.mid(pos, count);
    int v = 0;
    bool ok = !digits.isEmpty();
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const int d = (u >= '0' && u <= '9')   ? u - '0'
                      : (u >= 'A' && u <= 'F') ? u - 'A' + 10
                      : (u >= 'a' && u <= 'f') ? u - 'a' + 10
                                               : -1;
        ok = ok && d >= 0;
        v = v * 16 + d;
    }
    if (!ok)
        throw EConvertError(QStringLiteral("'$%1' não é um número hexadecimal válido").arg(digits).toStdString());
    return v;
}

} // namespace

QString Crypt(const QString& Action, const QString& Src)
{
    if (Src.isEmpty() || (Action != QLatin1String("C") && Action != QLatin1String("D")))
        return {};
    return Crypt(Action, Src, InstallSettings().cryptKey());
}

QString Crypt(const QString& Action, const QString& Src, const QString& key)
{
    if (Src.isEmpty() || (Action != QLatin1String("C") && Action != QLatin1String("D")))
        return {};
    if (!isValidCryptKey(key))
        throw EInstallSettings("Crypt: a chave deve ter 40 letras maiúsculas (A-Z)");
    int keyPos = 0;
    const auto nextKey = [&] {
        const int k = key[keyPos].unicode();
        keyPos = (keyPos + 1) % key.size();
        return k;
    };
    QString dest;
    if (Action == QLatin1String("C")) {
        int offset = int(QRandomGenerator::system()->bounded(256));
        dest = QStringLiteral("%1").arg(offset, 2, 16, QLatin1Char('0')).toUpper();
        for (const QChar c : Src) {
            int v = (int(c.unicode()) + offset) % 255;
            v ^= nextKey();
            dest += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
            offset = v;
        }
        return dest;
    }
    int offset = hexValue(Src, 0, 2);
    int p = 2; // 0-based position of the next pair
    do {
        const int v = hexValue(Src, p, 2);
        int t = v ^ nextKey();
        if (t <= offset)
            t = t + 255 - offset;
        else
            t = t - offset;
        dest += QChar(char16_t(t));
        offset = v;
        p += 2;
    } while (p + 1 < Src.size());
    return dest;
}
