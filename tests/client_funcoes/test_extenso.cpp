// Amounts in words as they stand on the expense report.
#include "uFuncoes.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    double amount;
    const char* words;
};

void expectTable(const std::initializer_list<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(valorPorExtenso(c.amount).toStdString(), std::string(c.words)) << "amount " << std::fixed << c.amount;
}

} // namespace

TEST(ValorPorExtenso, WorkedResults)
{
    expectTable({
        {0, "zero"},
        {1, "um real"},
        {1.01, "um real e um centavo"},
        {15, "quinze reais"},
        {21, "vinte e um reais"},
        {100, "cem reais"},
        {101, "cento e um reais"},
        {110, "cento e dez reais"},
        {1000, "um mil reais"},
        {1001, "um mil, um real"},
        {2001, "dois mil, um real"},
        {1000000, "um milhão de reais"},
        {1000001, "um milhão, um real"},
        {1100000, "um milhão, cem mil reais"},
        {2000000.50, "dois milhões de reais e cinquenta centavos"},
        {1234567.89, "um milhão, duzentos e trinta e quatro mil, quinhentos e sessenta e sete reais e oitenta e "
                     "nove centavos"},
        {12.10, "doze reais e dez centavos"},
        {0.50, "cinquenta centavos"},
        {0.01, "um centavo"},
        {1000000000, "um bilhão de reais"},
        {999999999999999.0, "novecentos e noventa e nove trilhões, novecentos e noventa e nove bilhões, novecentos "
                            "e noventa e nove milhões, novecentos e noventa e nove mil, novecentos e noventa e nove "
                            "reais"},
        {1000000000000000.0, "Erro: valor superior a 999 trilhões."},
    });
}

TEST(ValorPorExtenso, GroupsScalesAndSingulars)
{
    expectTable({
        // A group of exactly one takes the singular scale word, any other the plural.
        {1000000000000.0, "um trilhão de reais"},
        {2000000000000.0, "dois trilhões de reais"},
        {3000000000.0, "três bilhões de reais"},
        {1001000, "um milhão, um mil reais"},
        // " real" whenever the last group is one, even under higher groups.
        {5000000001.0, "cinco bilhões, um real"},
        // Whole higher groups over empty lower ones: " de reais".
        {7000000000000.0, "sete trilhões de reais"},
        {1000000001000.0, "um trilhão, um mil reais"},
        // Groups never joined with " e ", words inside a group always.
        {200300, "duzentos mil, trezentos reais"},
        {119, "cento e dezenove reais"},
        {999, "novecentos e noventa e nove reais"},
        {17, "dezessete reais"},
        {14, "quatorze reais"},
        {3, "três reais"},
        {1100, "um mil, cem reais"},
        {100100100, "cem milhões, cem mil, cem reais"},
        {10000, "dez mil reais"},
    });
}

TEST(ValorPorExtenso, Centavos)
{
    expectTable({
        {0.004, ""},                       // below half a centavo: no group, no cents
        {0.125, "doze centavos"},          // a tie goes to the even centavo
        {0.375, "trinta e oito centavos"}, // ... up here
        {0.19, "dezenove centavos"},
        {0.20, "vinte centavos"},
        {0.99, "noventa e nove centavos"},
        {2.02, "dois reais e dois centavos"},
        {1000000.01, "um milhão de reais e um centavo"},
        {0.1 + 0.2, "trinta centavos"}, // 0.30000000000000004
        {19.99, "dezenove reais e noventa e nove centavos"},
    });
}

TEST(ValorPorExtenso, BeyondTheWordTables)
{
    expectTable({
        // A fraction that rounds to a whole real carries into the reais.
        {0.995, "um real"},
        {1.999, "dois reais"},
        {999.996, "um mil reais"},
        // A negative documents total reads as its amount after "menos".
        {-50, "menos cinquenta reais"},
        {-1.01, "menos um real e um centavo"},
        {-0.004, ""},
        {-1e15, "Erro: valor superior a 999 trilhões."},
        {1e300, "Erro: valor superior a 999 trilhões."},
    });
}
