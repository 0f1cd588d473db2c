// Texts and numbers: amount texts, fitting, masks, accents, iif.
#include "uFuncoes.h"

#include <gtest/gtest.h>

namespace {

// One input and its expected output, both UTF-8 C strings.
struct TextCase {
    const char* in;
    const char* out;
};

} // namespace

// Thousands points are dropped and the decimal comma turns into a point; the sign stays and empty
// input gives empty.
TEST(Textos, LimpaValorGivesTheAmountWithADecimalPoint)
{
    for (const TextCase& c : std::initializer_list<TextCase>{
             {"1.234,56", "1234.56"},
             {"12,5", "12.5"},
             {"1.234.567,89", "1234567.89"},
             {"150", "150"},
             {"", ""},
             {"-0,01", "-0.01"},
         })
        EXPECT_EQ(LimpaValor(c.in), QString::fromUtf8(c.out)) << c.in;
}

// Only the ASCII digits 0 to 9 and commas stay; points, slashes, dashes and letters go.
TEST(Textos, ApenasNumerosStrKeepsDigitsAndCommas)
{
    for (const TextCase& c : std::initializer_list<TextCase>{
             {"123.456.789-09", "12345678909"},
             {"1.234,56", "1234,56"},
             {"12.345.678/0001-95", "12345678000195"},
             {"abc", ""},
             {"٣4", "4"}, // digits of other scripts are not "0" to "9"
         })
        EXPECT_EQ(ApenasNumerosStr(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// AjustaStr fills with blanks on the right and ZeroEsquerda with zeros on the left; both cut a
// longer text to its first width characters. Width counts characters, not bytes, so "ÁÇ" takes two
// places; width 0 gives empty.
TEST(Textos, FittingToAWidth)
{
    struct Fit {
        const char* in;
        int width;
        const char* ajusta;
        const char* zeros;
    };
    for (const Fit& c : std::initializer_list<Fit>{
             {"", 3, "   ", "000"},
             {"12", 8, "12      ", "00000012"},
             {"1234567", 6, "123456", "123456"}, // the left part stays
             {"ABC", 3, "ABC", "ABC"},
             {"ÁÇ", 3, "ÁÇ ", "0ÁÇ"},
             {"xyz", 0, "", ""},
         }) {
        EXPECT_EQ(AjustaStr(QString::fromUtf8(c.in), c.width), QString::fromUtf8(c.ajusta)) << c.in;
        EXPECT_EQ(ZeroEsquerda(QString::fromUtf8(c.in), c.width), QString::fromUtf8(c.zeros)) << c.in;
    }
}

// Only "D" fills on the right; a text longer than the size is cut to its first size characters
// whichever the alignment.
TEST(Textos, FixStrFillsOnTheSideTheAlignmentSays)
{
    struct Fix {
        const char* in;
        int size;
        char fill;
        char align;
        const char* out;
    };
    for (const Fix& c : std::initializer_list<Fix>{
             {"123456", 10, '0', 'E', "0000123456"},
             {"AB", 4, '*', 'D', "AB**"},
             {"", 3, '0', 'E', "000"},
             {"AB", 4, '*', 'X', "**AB"}, // any alignment but "D" fills on the left
             {"AB", 4, '*', 'd', "**AB"}, // lower-case "d" is not "D"
             {"ABCDEF", 4, '*', 'D', "ABCD"},
             {"ABCDEF", 4, '*', 'E', "ABCD"},
             {"ABCD", 4, '*', 'E', "ABCD"},
         })
        EXPECT_EQ(FixStr(c.in, c.size, QLatin1Char(c.fill), QLatin1Char(c.align)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Textos, MascaraInsertsTheLiteralsAsDigitsAreTyped)
{
    struct Mask {
        const char* edt;
        const char* mask;
        const char* out;
    };
    // Trace of the first row: the mask has "/" at place 4, the text has "0" there, so "/" is put
    // in before it, giving "2023/0".
    for (const Mask& c : std::initializer_list<Mask>{
             {"20230", "9999/999999", "2023/0"},
             {"2023000123", "9999/999999", "2023/000123"},
             {"2023/000123", "9999/999999", "2023/000123"},
             {"2023", "9999/999999", "2023"},
             {"", "9999/999999", ""},
             // A non-digit at a digit place goes only when the text is one longer than the mask.
             {"2023/00012x3", "9999/999999", "2023/000123"},
             {"20a3", "9999/999999", "20a3"},
             // Several literals; the walk covers the length the text had when the call began,
             // so the last literal waits for the next keystroke.
             {"12345678909", "999.999.999-99", "123.456.78909"},
             {"123.456.78909", "999.999.999-99", "123.456.789-09"},
             // Past the mask's length what was typed stays.
             {"2023/0001234", "9999/999999", "2023/0001234"},
             {"202300012345", "9999/999999", "2023/00012345"},
         })
        EXPECT_EQ(Mascara(c.edt, c.mask), QString::fromUtf8(c.out)) << c.edt << " " << c.mask;
}

// A QString and a const char* give a QString either way; two ints give an int; two QVariants give
// the chosen QVariant.
TEST(Textos, IifReturnsTheChosenValue)
{
    EXPECT_EQ(iif(true, QStringLiteral("S"), "N"), "S");
    EXPECT_EQ(iif(false, QStringLiteral("S"), "N"), "N");
    EXPECT_EQ(iif(false, 1, 2), 2);
    EXPECT_EQ(iif(true, "S", "N"), QStringLiteral("S"));
    const QVariant v = iif(false, QVariant(1.5), QVariant(QStringLiteral("x")));
    EXPECT_EQ(v.toString(), "x");
}

// Only the grave, acute, circumflex and tilde vowels and the cedilla listed here are mapped,
// keeping case; the other letters, including "Û", and the non-letters come back unchanged.
TEST(Acentos, TheMapKeepsCaseAndLeavesOtherLettersAlone)
{
    const QString from = QString::fromUtf8("ÀÁÂÃàáâãÈÉÊèéêÌÍÎìíîÒÓÔÕòóôõÙÚùúÇç");
    const QString to = QString::fromUtf8("AAAAaaaaEEEeeeIIIiiiOOOOooooUUuuCc");
    ASSERT_EQ(from.size(), to.size());
    for (int i = 0; i < from.size(); ++i)
        EXPECT_EQ(RemoverAcento(from[i]), to[i]) << QString(from[i]).toStdString();
    const QString untouched = QString::fromUtf8("ÄÅËÏÖÜÛÑäåëïöüûñAz09 -/ºª€");
    for (const QChar c : untouched)
        EXPECT_EQ(RemoverAcento(c), c) << QString(c).toStdString();
    EXPECT_EQ(RemoverAcento(QChar(u'Í')), QLatin1Char('I'));
    EXPECT_EQ(RemoverAcento(QChar(u'õ')), QLatin1Char('o'));
}

// The same map is applied to each character: "Ç", "Ã", "é" and "ú" lose their marks while "Ñ", "Ü"
// and the long dash stay.
TEST(Acentos, SemAcentoMapsEveryCharacter)
{
    EXPECT_EQ(SemAcento(QString::fromUtf8("AÇÃO DE SÃO JOÃO; Pão, Café e Açúcar — Ñandú Über")),
              QString::fromUtf8("ACAO DE SAO JOAO; Pao, Cafe e Acucar — Ñandu Über"));
    EXPECT_EQ(SemAcento(""), "");
}
