/*
 * Formats and parses numbers, dates and masked text for display. formatFloat renders a value by a
 * pattern whose ';'-separated sections serve positive, negative and zero values. Each section is
 * parsed into placeholder items and digit counts, then rendered from decimal text that fixedText
 * rounds half away from zero. formatCurrency, floatToStr and strToFloat build on this and on the
 * separator constants. Edit masks of the form "mask;save-literals;blank" are parsed by
 * EditMask::parse and turned into output slots. Those slots drive inserting and stripping
 * literals, and editMaskToQt rewrites the mask as a Qt input mask.
 */
#include "DisplayFormat.h"

#include <QHash>
#include <QStringList>

#include <cmath>

namespace fmt {
namespace {

// Splits at ';' outside quotes.
QStringList sections(const QString& format)
{
    QStringList out;
    QString cur;
    QChar quote;
    // Quote characters stay in the section text so parseSection can still find the literals; a ';'
    // inside quotes does not split, so `0.00;"a;b"` gives two sections.
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            cur += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            cur += c;
        } else if (c == u';') {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last piece is always added, so an empty format yields one empty section and a trailing
    // ';' adds an empty one.
    out << cur;
    return out;
}

struct Item {
    enum Kind { Zero, Hash, Point, Literal } kind;
    QString text;
};

struct Section {
    QList<Item> items;
    bool thousands = false;
    // intPlaceholders counts integer '0'/'#', intMin is the integer digits always shown, decMax
    // the decimals rounded to, decMin the decimals kept even when zero.
    int intPlaceholders = 0, intMin = 0, decMax = 0, decMin = 0;
    bool empty = true; // the section's text was empty
};

Section parseSection(const QString& s)
{
    Section sec;
    sec.empty = s.isEmpty();
    bool inDecimals = false;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // Quoted text becomes one literal item; an unclosed quote takes the rest of the section.
        if (c == u'"' || c == u'\'') {
            const int end = s.indexOf(c, i + 1);
            const QString lit = end < 0 ? s.mid(i + 1) : s.mid(i + 1, end - i - 1);
            sec.items.append(Item{Item::Literal, lit});
            i = end < 0 ? s.size() : end;
        } else if (c == u'0' || c == u'#') {
            sec.items.append(Item{c == u'0' ? Item::Zero : Item::Hash, {}});
            if (inDecimals) {
                ++sec.decMax;
                // decMin follows the last '0' among the decimals: "0.0#" gives decMax 2 and decMin
                // 1, so 1.5 shows one decimal and 1.25 two.
                if (c == u'0')
                    sec.decMin = sec.decMax;
            } else {
                ++sec.intPlaceholders;
            }
        } else if (c == u'.' && !inDecimals) {
            inDecimals = true;
            sec.items.append(Item{Item::Point, {}});
        } else if (c == u',') {
            sec.thousands = true;
        } else {
            sec.items.append(Item{Item::Literal, QString(c)});
        }
    }
    // The leftmost '0' of the integer part fixes how many integer digits are always shown.
    int k = 0;
    // For "#,##0.00", three '#' come before the first '0' among four integer placeholders, so
    // intMin = 4 - 3 = 1 and zero still shows one digit.
    for (const Item& it : sec.items) {
        if (it.kind == Item::Point)
            break;
        if (it.kind == Item::Zero) {
            sec.intMin = sec.intPlaceholders - k;
            break;
        }
        if (it.kind == Item::Hash)
            ++k;
    }
    return sec;
}

// The value with `decimals` decimals as "int.frac" text: first taken to 15 significant
// digits, then rounded half away from zero in decimal, so 2.675 gives 2.68 as the
// workstation's formatting does, although the double lies just below it.
QString fixedText(double absValue, int decimals)
{
    // 14 digits after the point give 15 significant digits, which hides the double's binary error
    // before the decimal rounding below.
    const QString e = QString::number(absValue, 'e', 14); // d.dddddddddddddde+xx
    QString digits = e.left(1) + e.mid(2, 14);
    int exponent = e.mid(e.indexOf(u'e') + 1).toInt();
    if (absValue == 0.0)
        exponent = 0;
    int keep = exponent + 1 + decimals; // significant digits that stay
    // keep < 0 means the value is too small to reach even the rounding digit: 0.0004 to 2 decimals
    // has exponent -4, keep -1, so it gives 0.00.
    if (keep < 0)
        return QString::number(0.0, 'f', decimals);
    if (keep < digits.size()) {
        // For 2.675 to 2 decimals: digits "267500000000000", exponent 0, keep 3; digits[3] is '5',
        // so "267" becomes "268" and the result is "2.68".
        const bool up = digits[keep] >= u'5';
        digits.truncate(keep);
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (digits[i] == u'9') {
                    digits[i] = u'0';
                } else {
                    digits[i] = QChar(digits[i].unicode() + 1);
                    break;
                }
            }
            // A carry past the first digit adds one: 9.995 to 2 decimals turns "999" into "000",
            // then "1000" with exponent 1, giving "10.00".
            if (i < 0) {
                digits.prepend(u'1');
                ++exponent;
                ++keep;
            }
        }
    }
    while (digits.size() < keep)
        digits += u'0';
    // digits now holds exponent+1 integer digits followed by the decimals.
    const int intCount = exponent + 1;
    QString intPart = intCount > 0 ? digits.left(intCount) : QStringLiteral("0");
    // A negative intCount means zeros right after the point: 0.006 to 2 decimals becomes digits
    // "1" at exponent -2 after the carry, so frac "01" and "0.01".
    QString frac = intCount >= 0 ? digits.mid(intCount) : QString(-intCount, u'0') + digits;
    frac = frac.left(decimals);
    while (frac.size() < decimals)
        frac += u'0';
    while (intPart.size() > 1 && intPart.startsWith(u'0'))
        intPart.remove(0, 1);
    return decimals > 0 ? intPart + u'.' + frac : intPart;
}

QString render(const Section& sec, double absValue)
{
    // The value is rounded once, to the section's maximum decimals, and then split into integer
    // and fraction text.
    const QString fixed = fixedText(absValue, sec.decMax);
    const int dot = fixed.indexOf(u'.');
    QString digits = dot < 0 ? fixed : fixed.left(dot);
    QString frac = dot < 0 ? QString() : fixed.mid(dot + 1);
    // A bare zero integer part is emptied so that only intMin zeros show: with "#.00", 0.5 renders
    // as the decimal separator followed by "50".
    if (digits == u"0")
        digits.clear();
    while (digits.size() < sec.intMin)
        digits.prepend(u'0');
    // Trailing zeros beyond decMin are dropped; the decimal separator is left out when no fraction
    // remains.
    while (frac.size() > sec.decMin && frac.endsWith(u'0'))
        frac.chop(1);

    QString out;
    const int L = digits.size();
    const int P = sec.intPlaceholders;
    auto emitDigit = [&](int i) {
        out += digits[i];
        const int fromRight = L - 1 - i;
        // A separator follows each digit whose count of digits to its right is a nonzero multiple
        // of three.
        if (sec.thousands && fromRight > 0 && fromRight % 3 == 0)
            out += kThousandSeparator;
    };
    int k = 0;
    int d = 0;
    bool pastPoint = false;
    bool intDone = P == 0;
    for (const Item& it : sec.items) {
        switch (it.kind) {
        case Item::Literal:
            out += it.text;
            break;
        case Item::Point:
            if (!intDone) {
                for (int i = 0; i < L; ++i)
                    emitDigit(i);
                intDone = true;
            }
            pastPoint = true;
            if (!frac.isEmpty())
                out += kDecimalSeparator;
            break;
        case Item::Zero:
        case Item::Hash:
            if (!pastPoint) {
                const int fromRight = P - 1 - k;
                // The first integer placeholder takes every digit beyond the placeholder count, so
                // a long number is never cut. Each later placeholder takes the one digit at its
                // distance from the right, or nothing when the number is shorter. With "#,##0" and
                // 1234567, the first '#' emits "1,234," and the rest emit 5, 6, 7.
                if (k == 0) {
                    for (int i = 0; i < L - fromRight; ++i)
                        emitDigit(i);
                } else if (L > fromRight) {
                    emitDigit(L - 1 - fromRight);
                }
                if (++k == P)
                    intDone = true;
            } else {
                // Decimal placeholders beyond the kept fraction print nothing; '0' and '#' behave
                // alike here because decMin already settled which zeros remain.
                if (d < frac.size())
                    out += frac[d];
                ++d;
            }
            break;
        }
    }
    if (!intDone && P == 0)
        for (int i = 0; i < L; ++i)
            emitDigit(i);
    return out;
}

bool isMaskChar(QChar c)
{
    switch (c.unicode()) {
    case '0':
    case '9':
    case '#':
    case 'L':
    case 'l':
    case 'A':
    case 'a':
    case 'C':
    case 'c':
        return true;
    default:
        return false;
    }
}

bool isMaskModifier(QChar c)
{
    return c == u'>' || c == u'<' || c == u'!';
}

// The mask's output positions: for each, whether it takes a character of the value and,
// when not, the literal shown there.
struct MaskSlot {
    bool placeholder;
    QChar literal;
};

QList<MaskSlot> maskSlots(const QString& mask)
{
    QList<MaskSlot> out;
    for (int i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (c == u'\\' && i + 1 < mask.size()) {
            out.append({false, mask[++i]});
        } else if (isMaskModifier(c)) {
            continue;
        } else if (isMaskChar(c)) {
            out.append({true, QChar()});
        } else {
            out.append({false, c});
        }
    }
    return out;
}

} // namespace

QString formatFloat(const QString& format, double value)
{
    // NaN and infinities bypass the pattern and get fixed texts.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Grids format the same few formats over and over: parse each once per thread.
    thread_local QHash<QString, QList<Section>> parsed;
    auto it = parsed.constFind(format);
    if (it == parsed.constEnd()) {
        QList<Section> secs;
        for (const QString& text : sections(format))
            secs.append(parseSection(text));
        it = parsed.insert(format, secs);
    }
    const QList<Section>& secs = *it;
    const Section& positive = secs[0];
    // The zero and sign decisions use the value as the positive section rounds it. With "0.00",
    // -0.004 counts as zero: it takes a non-empty third section, or else renders with no minus.
    const double rounded = fixedText(std::fabs(value), positive.decMax).toDouble();
    if (rounded == 0.0 && secs.size() >= 3 && !secs[2].empty)
        return render(secs[2], 0.0);
    if (value < 0 && rounded != 0.0) {
        // A non-empty negative section gets the absolute value, and any sign text comes from its
        // own literals; otherwise a '-' is put before the positive rendering.
        if (secs.size() >= 2 && !secs[1].empty)
            return render(secs[1], std::fabs(value));
        return u'-' + render(positive, std::fabs(value));
    }
    return render(positive, std::fabs(value));
}

QString formatCurrency(double value)
{
    // The amount is formatted from the absolute value, and the minus is dropped when it reads
    // "0,00", so a tiny negative does not show a signed zero.
    const QString amount = formatFloat(QStringLiteral(",0.00"), std::fabs(value));
    const bool negative = value < 0 && amount != u"0,00";
    return (negative ? QStringLiteral("-R$ ") : QStringLiteral("R$ ")) + amount;
}

QString floatToStr(double value)
{
    // General form with 15 significant digits, then the point is replaced with the decimal
    // separator.
    QString s = QString::number(value, 'g', 15);
    s.replace(u'.', kDecimalSeparator);
    return s;
}

double strToFloat(const QString& text, bool* ok)
{
    QString s = text.trimmed();
    // When a comma is present, dots are thousands separators: "1.234,56" reads as 1234.56. Without
    // a comma a dot is the decimal point, so "1.5" reads as 1.5.
    if (s.contains(u',')) {
        s.remove(u'.');
        s.replace(u',', u'.');
    }
    bool good = false;
    const double v = s.toDouble(&good);
    // Empty or unparsable text reports failure and returns 0.
    if (ok)
        *ok = good && !s.isEmpty();
    return good ? v : 0.0;
}

QString dateToStr(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString dateTimeToStr(const QDateTime& dateTime)
{
    return dateTime.isValid() ? dateTime.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

QDate strToDate(const QString& text)
{
    const QString s = text.trimmed();
    // The zero-padded day/month form is tried first, then the unpadded one; an invalid QDate comes
    // back when neither matches.
    QDate d = QDate::fromString(s, QStringLiteral("dd/MM/yyyy"));
    if (!d.isValid())
        d = QDate::fromString(s, QStringLiteral("d/M/yyyy"));
    return d;
}

EditMask EditMask::parse(const QString& editMask)
{
    // Sections are split at ';' that no backslash escapes; the last two are the flags.
    QStringList parts;
    QString cur;
    for (int i = 0; i < editMask.size(); ++i) {
        const QChar c = editMask[i];
        // A backslash keeps itself and the escaped character in the section, so an escaped ';'
        // stays in the mask for maskSlots to read as a literal.
        if (c == u'\\' && i + 1 < editMask.size()) {
            cur += c;
            cur += editMask[++i];
        } else if (c == u';') {
            parts << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur;
    EditMask m;
    m.mask = parts.value(0);
    // After trimming, only a save-literals section of exactly "0" turns saving off; any other text
    // turns it on.
    if (parts.size() >= 2)
        m.saveLiterals = parts[1].trimmed() != u"0";
    // The blank character is the first character of the third section.
    if (parts.size() >= 3 && !parts[2].isEmpty())
        m.blank = parts[2][0];
    return m;
}

QString applyEditMask(const QString& editMask, const QString& value)
{
    const EditMask m = EditMask::parse(editMask);
    // A value stored with its literals, or an empty one, is shown as it is.
    if (m.saveLiterals || value.isEmpty())
        return value;
    QString out;
    int v = 0;
    // Placeholders take the value's characters in turn, and blanks once it runs out: mask
    // "00/00;0;_" gives "12/__" for "12" and "12/34" for "1234".
    for (const MaskSlot& s : maskSlots(m.mask)) {
        if (s.placeholder)
            out += v < value.size() ? value[v++] : m.blank;
        else
            out += s.literal;
    }
    // Characters beyond the mask's placeholders are appended, not lost.
    if (v < value.size())
        out += value.mid(v);
    return out;
}

QString stripEditMask(const QString& editMask, const QString& text)
{
    const EditMask m = EditMask::parse(editMask);
    const QList<MaskSlot> sl = maskSlots(m.mask);
    QString out;
    // When the text fills the mask exactly, characters are taken by position from the placeholder
    // slots, skipping blanks.
    if (!m.saveLiterals && text.size() == sl.size()) {
        for (int i = 0; i < sl.size(); ++i)
            if (sl[i].placeholder && text[i] != m.blank)
                out += text[i];
        return out.trimmed();
    }
    QString literals;
    // Otherwise every blank, and when literals are not saved every character used as a mask
    // literal, is removed wherever it stands.
    if (!m.saveLiterals)
        for (const MaskSlot& s : sl)
            if (!s.placeholder)
                literals += s.literal;
    for (QChar c : text)
        if (c != m.blank && !literals.contains(c))
            out += c;
    return out.trimmed();
}

QString editMaskToQt(const QString& editMask)
{
    // Characters a Qt input mask treats as special; a literal among them, or a ';', gets a
    // backslash.
    static const QString qtMeta = QStringLiteral("AaNnXx90Dd#HhBb><![]{}\\");
    const EditMask m = EditMask::parse(editMask);
    QString out;
    for (int i = 0; i < m.mask.size(); ++i) {
        const QChar c = m.mask[i];
        QChar literal;
        if (c == u'\\' && i + 1 < m.mask.size()) {
            literal = m.mask[++i];
        } else {
            // Mask characters map to Qt's: '0' becomes Qt's required digit '9', and '9' becomes
            // Qt's optional digit '0'. L/l become A/a, A/a become N/n, and C/c become X/x.
            switch (c.unicode()) {
            case '0':
                out += u'9';
                continue;
            case '9':
                out += u'0';
                continue;
            case '#':
                out += u'#';
                continue;
            case 'L':
                out += u'A';
                continue;
            case 'l':
                out += u'a';
                continue;
            case 'A':
                out += u'N';
                continue;
            case 'a':
                out += u'n';
                continue;
            case 'C':
                out += u'X';
                continue;
            case 'c':
                out += u'x';
                continue;
            // Case modifiers mean the same in a Qt mask and pass through unescaped.
            case '>':
            case '<':
            case '!':
                out += c;
                continue;
            default:
                literal = c;
            }
        }
        if (qtMeta.contains(literal) || literal == u';')
            out += u'\\';
        out += literal;
    }
    // The blank goes after ';' as the Qt mask's fill character.
    out += u';';
    out += m.blank;
    return out;
}

} // namespace fmt
