// Check digits: the access key's mod 11, CPF and CNPJ.
#include "uFuncoes.h"

#include <gtest/gtest.h>

TEST(Digitos, CalculaDV11)
{
    struct Case {
        const char* base;
        const char* dv;
    };
    for (const Case& c : std::initializer_list<Case>{
             // The key of the NF-e layout manual's example ends in 5.
             {"5206043300991100250655012000000780026730161", "5"},
             {"3521034652301500013559001000012345100000001", "9"},
             {"3521034652301500013555001000000123100000123", "0"},
             {"3521034652301500013565001000000456100000456", "6"},
             {"0000000000000000000000000000000000000000000", "0"},
             {"9999999999999999999999999999999999999999999", "7"},
             {"", "0"},
             {"6", "0"},  // remainder 1
             {"5", "1"},  // remainder 10
             {"1", "9"},  // remainder 2
             {"11", "6"}, // weights 2 then 3
             // The weight after 9 is 2 again: the 9th character from the right weighs 2.
             {"100000000", "9"},
             {"10000000", "2"},
         })
        EXPECT_EQ(CalculaDV11(c.base), QString::fromLatin1(c.dv)) << c.base;
}

TEST(Digitos, CalculaDV11FailsOnANonDigit)
{
    for (const char* bad : {"52060433009911002506550120000007800267301 6", "12a4", "-1", "١"})
        EXPECT_THROW(CalculaDV11(QString::fromUtf8(bad)), EConvertError) << bad;
}

TEST(Digitos, CalculaCnpjCpf)
{
    struct Case {
        const char* number;
        bool valid;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"111.444.777-35", true}, // typed with dots and hyphen: checked on its digits
             {"11144477735", true},
             {"529.982.247-25", true},
             {"111.444.777-36", false},
             {"111.444.777-53", false}, // the two digits in the wrong order
             {"00000000000", true},     // all digits the same: not refused
             {"99999999999", true},
             {"00.000.000/0001-91", true},
             {"33.000.167/0001-01", true},
             {"33.000.167/0001-02", false},
             {"33.000.167/0001-11", false},
             {"1114447773", false},   // ten digits
             {"111444777350", false}, // twelve
             {"", false},
             {"abc", false},
             // Commas survive the filter, count toward the length and weigh -4 in the sums.
             {"11144477,35", true},
             {"11144477.35", false},
             {"1234567,000140", true},
             {"1234567,000141", false},
             // Commas only: the sums go negative and the computed digits pass 11 (18 and
             // 12); only 10 and 11 become 0, so the given zeros do not match.
             {",,,,,,,,,00", false},
             {",,,,,,,,,,,,00", false},
         })
        EXPECT_EQ(CalculaCnpjCpf(c.number), c.valid) << c.number;
}
