// uFuncoes: texts, numbers and accents.
#include "uFuncoes.h"

#include "DisplayFormat.h"

#include <algorithm>
#include <cmath>

// ---- Texts and numbers ----------------------------------------------------------------

const QString kTotalInvalido = QStringLiteral("valor inválido");

QString TextoTotal(double soma)
{
    // std::isfinite rejects both infinity and NaN before any formatting, so the format pattern
    // only ever sees a finite number.
    return std::isfinite(soma) ? fmt::formatFloat(QStringLiteral("###,###,##0.00"), soma) : kTotalInvalido;
}

QString LimpaValor(const QString& valor)
{
    QString s = valor;
    // Dots go first: if commas became dots first, this remove would also delete the new decimal
    // point, and "1,5" would become "15" instead of "1.5".
    s.remove(QLatin1Char('.'));
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return s;
}

QString ApenasNumerosStr(const QString& pStr)
{
    QString out;
    out.reserve(pStr.size());
    // Only ASCII "0" to "9" and the comma pass, so "R$ 1.234,56" gives "1234,56"; other Unicode
    // digits are dropped.
    for (const QChar c : pStr)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(','))
            out += c;
    return out;
}

QString SoOsDigitos(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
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
    // A negative tamanho counts as 0, which gives an empty text.
    const int size = std::max(tamanho, 0);
    // The cut keeps the leftmost characters whatever the alignment: FixStr("12345", 3, ...) gives
    // "123"; a text of exactly the size comes back unchanged.
    if (str.size() >= size)
        return str.left(size);
    // ZeroEsquerda passes "E", so it pads on the left: ZeroEsquerda("42", 5) gives "00042";
    // AjustaStr passes "D" and pads on the right.
    return alinhamento == QLatin1Char('D') ? str.leftJustified(size, caracter) : str.rightJustified(size, caracter);
}

QString Mascara(const QString& edt, const QString& str)
{
    QString s = edt;
    const auto isDigit = [](const QString& t, int i) {
        return i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9');
    };
    // The loop runs over the starting length only, even as inserts grow s: Mascara("1234",
    // "99/99") inserts "/" at index 2 and stops after index 3, giving "12/34".
    const int n = s.size();
    for (int i = 0; i < n; ++i) {
        if (i >= str.size())
            break; // past the mask: what was typed stays as it is
        if (str[i] == QLatin1Char('9')) {
            // A non-digit at a digit place is dropped only when s is exactly one character longer
            // than the mask; otherwise it stays.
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
    // Only the precomposed characters listed are mapped; letters such as "Ü" or "ñ", and a base
    // letter followed by a separate combining accent, fall to the default and are returned
    // unchanged.
    switch (Key.unicode()) {
    case u'À':
    case u'Á':
    case u'Â':
    case u'Ã':
        return QLatin1Char('A');
    case u'à':
    case u'á':
    case u'â':
    case u'ã':
        return QLatin1Char('a');
    case u'È':
    case u'É':
    case u'Ê':
        return QLatin1Char('E');
    case u'è':
    case u'é':
    case u'ê':
        return QLatin1Char('e');
    case u'Ì':
    case u'Í':
    case u'Î':
        return QLatin1Char('I');
    case u'ì':
    case u'í':
    case u'î':
        return QLatin1Char('i');
    case u'Ò':
    case u'Ó':
    case u'Ô':
    case u'Õ':
        return QLatin1Char('O');
    case u'ò':
    case u'ó':
    case u'ô':
    case u'õ':
        return QLatin1Char('o');
    case u'Ù':
    case u'Ú':
        return QLatin1Char('U');
    case u'ù':
    case u'ú':
        return QLatin1Char('u');
    case u'Ç':
        return QLatin1Char('C');
    case u'ç':
        return QLatin1Char('c');
    default:
        return Key;
    }
}

QString SemAcento(const QString& palavra)
{
    QString out = palavra;
    // Each QChar is replaced by exactly one QChar, so the result has the same length as palavra.
    for (QChar& c : out)
        c = RemoverAcento(c);
    return out;
}
