// uFuncoes: the amount in words.
#include "uFuncoes.h"

#include <array>
#include <cmath>

// ---- Amount in words ------------------------------------------------------------------

namespace {

// Names indexed by value below twenty; entry 0 is never picked, since every lookup first checks
// for a nonzero value.
const std::array<const char*, 20> unidade = {
    "",    "um",   "dois", "três",  "quatro",   "cinco",  "seis",      "sete",      "oito",    "nove",
    "dez", "onze", "doze", "treze", "quatorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
const std::array<const char*, 10> centena = {"",           "cento",      "duzentos",   "trezentos",  "quatrocentos",
                                             "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};
const std::array<const char*, 10> dezena = {"",          "",         "vinte",   "trinta",  "quarenta",
                                            "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
// Scale words by group index from the right, singular and plural; 5 entries cover the 15 digits
// amountInWords accepts.
const std::array<const char*, 5> qualificaS = {"", "mil", "milhão", "bilhão", "trilhão"};
const std::array<const char*, 5> qualificaP = {"", "mil", "milhões", "bilhões", "trilhões"};

QString w(const char* word)
{
    return QString::fromUtf8(word);
}

// Words of a group of up to three digits, its words joined with " e ".
QString groupWords(const QString& group)
{
    // Only an exact hundred reads cem; 123 reads cento e vinte e três.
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
    // valorPorExtenso caps amounts below 1e15, but rounding up a whole real can still reach 16
    // digits.
    if (digits.size() > 15)
        return QStringLiteral("Erro: valor superior a 999 trilhões.");
    QString s;
    int i = 0;
    bool oneReal = false;
    bool reais = false;
    // Groups of three digits are taken from the right; i is the group's scale index, and s grows
    // leftward with groups joined by a comma. An all-zero group adds nothing.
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
        // reais is set once the units or thousands produced words; otherwise a nonzero amount ends
        // in de reais. 2000000 gives dois milhões de reais, and 1000 gives um mil reais.
        if (i <= 1 && !s.isEmpty())
            reais = true;
        ++i;
    }
    if (!s.isEmpty())
        s += oneReal ? QStringLiteral(" real") : reais ? QStringLiteral(" reais") : QStringLiteral(" de reais");
    // Centavos alone leave s empty, so 0,50 reads cinquenta centavos without a leading e.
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
        // -3 reads menos três reais; error texts pass through without menos.
        const QString words = valorPorExtenso(-vlr);
        return words.isEmpty() || words.startsWith(QLatin1String("Erro")) ? words : QStringLiteral("menos ") + words;
    }
    // 1.999 truncates to 1 and rounds to 100 centavos, which becomes 2 reais and 0 centavos: dois
    // reais.
    qint64 inteiro = qint64(std::trunc(vlr));
    // Nearest whole centavo, a tie going to the even one (the default rounding mode).
    int centavos = int(std::nearbyint((vlr - double(inteiro)) * 100.0));
    if (centavos == 100) { // 0,995 and above make a whole real
        ++inteiro;
        centavos = 0;
    }
    return amountInWords(inteiro, centavos);
}
