#include "uFuncoes.h"

#include "ClientSettings.h"
#include "DataSetModel.h"
#include "Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTableView>

#include <array>
#include <cmath>

// ---- Texts and numbers ----------------------------------------------------------------

QString LimpaValor(const QString& valor)
{
    QString s = valor;
    s.remove(QLatin1Char('.'));
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return s;
}

QString ApenasNumerosStr(const QString& pStr)
{
    QString out;
    out.reserve(pStr.size());
    for (const QChar c : pStr)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(','))
            out += c;
    return out;
}

QString AjustaStr(const QString& str, int tam)
{
    return FixStr(str, tam, QLatin1Char(' '), QLatin1Char('D'));
}

QString ZeroEsquerda(const QString& str, int tam)
{
    return FixStr(str, tam, QLatin1Char('0'), QLatin1Char('E'));
}

QString FixStr(const QString& str, int tamanho, QChar caracter, QChar alinhamento)
{
    const int size = std::max(tamanho, 0);
    if (str.size() >= size)
        return str.left(size);
    return alinhamento == QLatin1Char('D') ? str.leftJustified(size, caracter) : str.rightJustified(size, caracter);
}

QString Mascara(const QString& edt, const QString& str)
{
    QString s = edt;
    const auto isDigit = [](const QString& t, int i) {
        return i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9');
    };
    const int n = s.size();
    for (int i = 0; i < n; ++i) {
        if (i >= str.size())
            break; // past the mask: what was typed stays as it is
        if (str[i] == QLatin1Char('9')) {
            if (!isDigit(s, i) && s.size() == str.size() + 1)
                s.remove(i, 1);
        } else if (isDigit(s, i)) {
            s.insert(i, str[i]);
        }
    }
    return s;
}

QVariant iif(bool condicao, const QVariant& verdadeiro, const QVariant& falso)
{
    return condicao ? verdadeiro : falso;
}

// ---- Accents --------------------------------------------------------------------------

QChar RemoverAcento(QChar Key)
{
    switch (Key.unicode()) {
    case u'À': case u'Á': case u'Â': case u'Ã': return QLatin1Char('A');
    case u'à': case u'á': case u'â': case u'ã': return QLatin1Char('a');
    case u'È': case u'É': case u'Ê': return QLatin1Char('E');
    case u'è': case u'é': case u'ê': return QLatin1Char('e');
    case u'Ì': case u'Í': case u'Î': return QLatin1Char('I');
    case u'ì': case u'í': case u'î': return QLatin1Char('i');
    case u'Ò': case u'Ó': case u'Ô': case u'Õ': return QLatin1Char('O');
    case u'ò': case u'ó': case u'ô': case u'õ': return QLatin1Char('o');
    case u'Ù': case u'Ú': return QLatin1Char('U');
    case u'ù': case u'ú': return QLatin1Char('u');
    case u'Ç': return QLatin1Char('C');
    case u'ç': return QLatin1Char('c');
    default: return Key;
    }
}

QString SemAcento(const QString& palavra)
{
    QString out = palavra;
    for (QChar& c : out)
        c = RemoverAcento(c);
    return out;
}

// ---- Dates ----------------------------------------------------------------------------

namespace {

void skipBlanks(const QString& s, int& pos)
{
    while (pos < s.size() && s[pos] == QLatin1Char(' '))
        ++pos;
}

// Reads a run of digits after blanks; false when there is none (or it is absurdly long).
bool scanNumber(const QString& s, int& pos, int& value, int& digits)
{
    skipBlanks(s, pos);
    value = 0;
    digits = 0;
    while (pos < s.size() && s[pos] >= QLatin1Char('0') && s[pos] <= QLatin1Char('9')) {
        if (digits == 9)
            return false;
        value = value * 10 + (s[pos].unicode() - '0');
        ++digits;
        ++pos;
    }
    return digits > 0;
}

bool scanSlash(const QString& s, int& pos)
{
    skipBlanks(s, pos);
    if (pos < s.size() && s[pos] == QLatin1Char('/')) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

bool TryStrToDate(const QString& s, QDate& date)
{
    int pos = 0, d = 0, m = 0, y = 0, ld = 0, lm = 0, ly = 0;
    if (!scanNumber(s, pos, d, ld) || !scanSlash(s, pos) || !scanNumber(s, pos, m, lm))
        return false;
    const int currentYear = QDate::currentDate().year();
    if (scanSlash(s, pos)) {
        if (!scanNumber(s, pos, y, ly))
            return false;
        if (ly <= 2) {
            // Two-digit years fall within the 100 years that start 50 years ago.
            const int centuryBase = currentYear - 50;
            y += centuryBase / 100 * 100;
            if (y < centuryBase)
                y += 100;
        }
    } else {
        y = currentYear;
    }
    skipBlanks(s, pos);
    if (pos != s.size() || y < 1 || y > 9999)
        return false;
    const QDate result(y, m, d);
    if (!result.isValid())
        return false;
    date = result;
    return true;
}

QDate StrToDate(const QString& s)
{
    QDate d;
    if (!TryStrToDate(s, d))
        throw EConvertError(QStringLiteral("'%1' não é uma data válida").arg(s).toStdString());
    return d;
}

namespace {

bool dateTextLengthOk(const QString& Data)
{
    if (Data.size() >= 8 && Data.size() <= 10)
        return true;
    Dialogs::Mensagem(QStringLiteral("Data Invalida"));
    return false;
}

} // namespace

QString DataParaMySQL(const QString& Data)
{
    if (!dateTextLengthOk(Data))
        return {};
    const QDate d = StrToDate(Data);
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString DataInvertidaParaNormal(const QString& Data, const QString& CaracterSeparacao)
{
    if (!dateTextLengthOk(Data))
        return {};
    const QString sep = CaracterSeparacao.isEmpty() ? QStringLiteral("/") : CaracterSeparacao;
    return Data.mid(6, 2) + sep + Data.mid(4, 2) + sep + Data.left(4);
}

bool validaData(const QString& data)
{
    if (data == QLatin1String("  /  /    "))
        return false;
    QDate d;
    return TryStrToDate(data, d);
}

int FatorVencimento(const QDateTime& DataVenc)
{
    // Days and the time of day apart, so that neither time zone nor summer time moves the
    // count: the fraction of a day only matters for a date before the base.
    static const QDate base = StrToDate(QStringLiteral("07/10/1997"));
    const qint64 days = base.daysTo(DataVenc.date());
    if (days < 0 && DataVenc.time().msecsSinceStartOfDay() > 0)
        return int(days + 1);
    return int(days);
}

int FatorVencimento(const QDate& DataVenc)
{
    return FatorVencimento(QDateTime(DataVenc, QTime(0, 0)));
}

// ---- Check digits ---------------------------------------------------------------------

QString CalculaDV11(const QString& numero_base)
{
    int sum = 0;
    int weight = 2;
    for (int i = numero_base.size() - 1; i >= 0; --i) {
        const QChar c = numero_base[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw EConvertError(QStringLiteral("'%1' não é um número inteiro válido").arg(c).toStdString());
        sum += (c.unicode() - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int r = sum % 11;
    return r <= 1 ? QStringLiteral("0") : QString::number(11 - r);
}

namespace {

int checkDigit(const QString& base, int firstWeight, int startSum, bool cnpj)
{
    int sum = startSum;
    int weight = firstWeight;
    for (int i = base.size() - 1; i >= 0; --i) {
        sum += (base[i].unicode() - '0') * weight;
        ++weight;
        if (cnpj && weight > 9)
            weight = 2;
    }
    // Commas weigh -4, so the sum can go negative and the digit past 11: such a digit
    // matches no given one. Only 10 and 11 stand for 0.
    const int d = 11 - sum % 11;
    return d == 10 || d == 11 ? 0 : d;
}

} // namespace

bool CalculaCnpjCpf(const QString& Numero)
{
    const QString n = ApenasNumerosStr(Numero);
    if (n.size() != 11 && n.size() != 14)
        return false;
    const bool cnpj = n.size() == 14;
    const QString base = n.left(n.size() - 2);
    const int d1 = checkDigit(base, 2, 0, cnpj);
    const int d2 = checkDigit(base, 3, 2 * d1, cnpj);
    return n[n.size() - 2].unicode() - '0' == d1 && n[n.size() - 1].unicode() - '0' == d2;
}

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
        const int d = (u >= '0' && u <= '9') ? u - '0' : (u >= 'A' && u <= 'F') ? u - 'A' + 10
                    : (u >= 'a' && u <= 'f') ? u - 'a' + 10 : -1;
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

// ---- Grids, folders, connection -------------------------------------------------------

// The grids of the client show the dataset model, which answers this role.
static_assert(FieldSizeRole == DataSetModel::FieldSizeRole);

void DimensionarGrid(QTableView* dbg)
{
    const QAbstractItemModel* model = dbg->model();
    if (!model)
        return;
    const QFontMetrics fm(dbg->font());
    struct Column {
        int index;
        int width;
        int weight;
    };
    std::vector<Column> columns;
    int sumWidths = 0;
    int sumWeights = 0;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (dbg->isColumnHidden(c))
            continue;
        const QString caption = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        dbg->setColumnWidth(c, fm.horizontalAdvance(caption + QLatin1Char('A')));
        const int width = dbg->columnWidth(c);
        const QVariant size = model->headerData(c, Qt::Horizontal, FieldSizeRole);
        const int weight = size.isValid() ? size.toInt() + 15 : 1;
        columns.push_back({c, width, weight});
        sumWidths += width;
        sumWeights += weight;
    }
    if (sumWeights == 0)
        return;
    // The viewport already leaves out the row header; grid lines lie inside the sections.
    const int spare = dbg->viewport()->width() - sumWidths;
    for (const Column& col : columns)
        dbg->setColumnWidth(col.index, std::max(0, col.width + int(qint64(col.weight) * spare / sumWeights)));
}

bool ClearDirectory(const QString& aDirectory)
{
    // An empty name would mean the current directory: there is no folder to clear.
    if (aDirectory.isEmpty())
        return true;
    QDir dir(aDirectory);
    if (!dir.exists())
        return true;
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& f : files) {
        if (!QFile::remove(f.absoluteFilePath()) && QFileInfo::exists(f.absoluteFilePath()))
            return false;
    }
    return true;
}

QStringList defaultRouteInterfaces(const QByteArray& procNetRoute, const QByteArray& procNetIpv6Route)
{
    constexpr unsigned RTF_UP = 0x0001;
    constexpr unsigned RTF_REJECT = 0x0200;
    QStringList names;
    const auto add = [&](const QString& name) {
        if (!name.isEmpty() && name != QLatin1String("lo") && !names.contains(name))
            names << name;
    };
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ... (hexadecimal), a header line first.
    const QList<QByteArray> lines4 = procNetRoute.split('\n');
    for (qsizetype i = 1; i < lines4.size(); ++i) {
        const QList<QByteArray> f = lines4[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool okFlags = false, okDest = false, okMask = false;
        const unsigned flags = f[3].toUInt(&okFlags, 16);
        const unsigned dest = f[1].toUInt(&okDest, 16);
        const unsigned mask = f[7].toUInt(&okMask, 16);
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
    const QStringList names =
        defaultRouteInterfaces(readAll("/proc/net/route"), readAll("/proc/net/ipv6_route"));
    for (const QString& name : names) {
        const QNetworkInterface iface = QNetworkInterface::interfaceFromName(name);
        const auto flags = iface.flags();
        if (iface.isValid() && (flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
            !(flags & QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}

// ---- Amount in words ------------------------------------------------------------------

namespace {

const std::array<const char*, 20> unidade = {"",       "um",     "dois",     "três",      "quatro",
                                             "cinco",  "seis",   "sete",     "oito",      "nove",
                                             "dez",    "onze",   "doze",     "treze",     "quatorze",
                                             "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
const std::array<const char*, 10> centena = {"",           "cento",     "duzentos",   "trezentos", "quatrocentos",
                                             "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};
const std::array<const char*, 10> dezena = {"",          "",         "vinte",    "trinta",  "quarenta",
                                            "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
const std::array<const char*, 5> qualificaS = {"", "mil", "milhão", "bilhão", "trilhão"};
const std::array<const char*, 5> qualificaP = {"", "mil", "milhões", "bilhões", "trilhões"};

QString w(const char* word) { return QString::fromUtf8(word); }

// Words of a group of up to three digits, its words joined with " e ".
QString groupWords(const QString& group)
{
    if (group == QLatin1String("100"))
        return QStringLiteral("cem");
    const int n = group.toInt();
    QStringList words;
    if (n / 100 != 0)
        words << w(centena[n / 100]);
    const int rest = n % 100;
    if (rest != 0) {
        if (rest <= 19) {
            words << w(unidade[rest]);
        } else {
            words << w(dezena[rest / 10]);
            if (rest % 10 != 0)
                words << w(unidade[rest % 10]);
        }
    }
    return words.join(QStringLiteral(" e "));
}

QString amountInWords(qint64 inteiro, int centavos)
{
    QString digits = QString::number(inteiro);
    if (digits.size() > 15)
        return QStringLiteral("Erro: valor superior a 999 trilhões.");
    QString s;
    int i = 0;
    bool oneReal = false;
    bool reais = false;
    while (digits != QLatin1String("0")) {
        QString group;
        if (digits.size() <= 3) {
            group = digits;
            digits = QStringLiteral("0");
        } else {
            group = digits.right(3);
            digits.chop(3);
        }
        if (group != QLatin1String("000")) {
            QString words = groupWords(group);
            if (group == QLatin1String("1") || group == QLatin1String("001")) {
                if (i == 0)
                    oneReal = true;
                else
                    words += QLatin1Char(' ') + w(qualificaS[i]);
            } else if (i > 0) {
                words += QLatin1Char(' ') + w(qualificaP[i]);
            }
            s = s.isEmpty() ? words : words + QStringLiteral(", ") + s;
        }
        if (i <= 1 && !s.isEmpty())
            reais = true;
        ++i;
    }
    if (!s.isEmpty())
        s += oneReal ? QStringLiteral(" real") : reais ? QStringLiteral(" reais") : QStringLiteral(" de reais");
    if (centavos != 0) {
        if (!s.isEmpty())
            s += QStringLiteral(" e ");
        if (centavos == 1) {
            s += QStringLiteral("um centavo");
        } else if (centavos <= 19) {
            s += w(unidade[centavos]) + QStringLiteral(" centavos");
        } else {
            s += w(dezena[centavos / 10]);
            if (centavos % 10 != 0)
                s += QStringLiteral(" e ") + w(unidade[centavos % 10]);
            s += QStringLiteral(" centavos");
        }
    }
    return s;
}

} // namespace

QString valorPorExtenso(double vlr)
{
    if (vlr == 0)
        return QStringLiteral("zero");
    if (!std::isfinite(vlr) || std::fabs(vlr) >= 1e15)
        return QStringLiteral("Erro: valor superior a 999 trilhões.");
    // A negative amount (a documents total below zero) reads as its absolute value after
    // "menos"; the word tables only know amounts of zero or more.
    if (vlr < 0) {
        const QString words = valorPorExtenso(-vlr);
        return words.isEmpty() || words.startsWith(QLatin1String("Erro")) ? words : QStringLiteral("menos ") + words;
    }
    qint64 inteiro = qint64(std::trunc(vlr));
    // Nearest whole centavo, a tie going to the even one (the default rounding mode).
    int centavos = int(std::nearbyint((vlr - double(inteiro)) * 100.0));
    if (centavos == 100) { // 0,995 and above make a whole real
        ++inteiro;
        centavos = 0;
    }
    return amountInWords(inteiro, centavos);
}
