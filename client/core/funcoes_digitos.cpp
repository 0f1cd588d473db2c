// uFuncoes: check digits.
#include "uFuncoes.h"

#include <algorithm>

// ---- Integers typed in a box ----------------------------------------------------------

LeituraInteiro LeInteiro(const QString& texto, const QString& campo)
{
    const QString t = texto.trimmed();
    bool ok = false;
    // Base-10 conversion of the trimmed text; ok is false on any stray character or on overflow.
    const int valor = t.toInt(&ok, 10);
    if (ok)
        return {valor, {}};
    // Digits alone (after an optional sign) that still do not convert are too large.
    const QStringView digitos = t.startsWith(u'-') || t.startsWith(u'+') ? QStringView(t).mid(1) : QStringView(t);
    const bool soDigitos = !digitos.isEmpty() &&
                           std::all_of(digitos.begin(), digitos.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // 99999999999 is all digits yet fails to convert, so it gets the too-large message; 12a or a
    // lone sign gets the invalid-number one.
    if (soDigitos)
        return {std::nullopt, QStringLiteral("O número do campo %1 passa de 2147483647, o maior aceito!! Corrija o "
                                             "número e grave de novo.")
                                  .arg(campo)};
    return {
        std::nullopt,
        QStringLiteral("'%1' não é um número inteiro válido. Corrija o campo %2 e grave novamente.").arg(texto, campo)};
}

int LeInteiroOuErro(const QString& texto, const QString& campo)
{
    const LeituraInteiro l = LeInteiro(texto, campo);
    // An empty valor carries the message LeInteiro built, thrown as EConvertError.
    if (!l.valor)
        throw EConvertError(l.erro.toStdString());
    return *l.valor;
}

// ---- Check digits ---------------------------------------------------------------------

QString CalculaDV11(const QString& numero_base)
{
    int sum = 0;
    int weight = 2;
    // Weights run 2 to 9 from the rightmost digit and then start over. For 261533 the sum is
    // 3*2+3*3+5*4+1*5+6*7... rather 3*2+3*3+5*4+1*5+6*6+2*7=90, 90 mod 11 is 2, so the digit is 9;
    // remainders 0 and 1 give 0.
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
    // A CPF base keeps raising its weight (2 to 10, then 3 to 11), while a CNPJ base cycles back
    // to 2 after 9.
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
    // Starting the second sum at 2*d1 with weight 3 weighs the first digit by 2, as if it were
    // appended to the base. For 11144477735 the sums are 162 and 204, giving digits 3 and 5, so it
    // passes.
    const int d2 = checkDigit(base, 3, 2 * d1, cnpj);
    return n[n.size() - 2].unicode() - '0' == d1 && n[n.size() - 1].unicode() - '0' == d2;
}
