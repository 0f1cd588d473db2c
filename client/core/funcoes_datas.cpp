// uFuncoes: dates.
#include "uFuncoes.h"

#include "Dialogs.h"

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
        // Nine digits at most keep value below 1,000,000,000, inside int.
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

// Accepts day/month or day/month/year, each part optionally preceded by blanks, with trailing
// blanks allowed; any other trailing text fails. Without a year the current one is used, and date
// is written only on success.
bool TryStrToDate(const QString& s, QDate& date)
{
    int pos = 0, d = 0, m = 0, y = 0, ld = 0, lm = 0, ly = 0;
    if (!scanNumber(s, pos, d, ld) || !scanSlash(s, pos) || !scanNumber(s, pos, m, lm))
        return false;
    const int currentYear = QDate::currentDate().year();
    if (scanSlash(s, pos)) {
        if (!scanNumber(s, pos, y, ly))
            return false;
        // One or two digits are moved into the century window; three or more are taken as written.
        // With a current year of 2030 the base is 1980: 85 gives 1985, and 45 gives 1945, below
        // the base, so it becomes 2045.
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
    // QDate rejects impossible combinations such as 31/02, so the day and month ranges are checked
    // here.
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

// Text of 8 to 10 characters passes; anything else shows "Data Invalida" and makes the caller
// return an empty string.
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
    // The length check does not parse, so a bad date of the right length still throws
    // EConvertError here; 31/12/1999 becomes 1999-12-31.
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
    // Reads yyyymmdd from the start of Data: 20241231 with the default separator becomes
    // 31/12/2024; characters past the eighth are ignored.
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
    // Whole days from the base date; a time after midnight on a date before the base moves the
    // count one step toward zero, so -3 days at 10:00 gives -2.
    const qint64 days = base.daysTo(DataVenc.date());
    if (days < 0 && DataVenc.time().msecsSinceStartOfDay() > 0)
        return int(days + 1);
    return int(days);
}

int FatorVencimento(const QDate& DataVenc)
{
    // Midnight, so a bare date never takes that step.
    return FatorVencimento(QDateTime(DataVenc, QTime(0, 0)));
}
