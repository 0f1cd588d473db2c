// Date texts (dd/mm/yyyy whatever the machine's locale) and the due-date factor.
#include "Dialogs.h"
#include "uFuncoes.h"

#include <gtest/gtest.h>

TEST(Datas, StrToDateReadsDayMonthYear)
{
    struct Case {
        const char* text;
        QDate date;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"05/03/2021", QDate(2021, 3, 5)},
             {"5/3/2021", QDate(2021, 3, 5)},
             {" 5/ 3/2021 ", QDate(2021, 3, 5)},
             {"29/02/2024", QDate(2024, 2, 29)},
             {"31/12/9999", QDate(9999, 12, 31)},
             {"01/01/0001", QDate(1, 1, 1)},
             // A two-digit year lands in the 100 years that start 50 years back: from 1976
             // to 2075 in 2026. Worked for the years 2021 to 2047, when these three hold.
             {"07/10/97", QDate(1997, 10, 7)},
             {"1/1/21", QDate(2021, 1, 1)},
             {"31/12/70", QDate(2070, 12, 31)},
         })
        EXPECT_EQ(StrToDate(c.text), c.date) << c.text;
    // Without a year, the current one (read after the call: the call's may be the year before).
    const QDate semAno = StrToDate(QStringLiteral("15/08"));
    const int ano = QDate::currentDate().year();
    EXPECT_TRUE(semAno == QDate(ano, 8, 15) || semAno == QDate(ano - 1, 8, 15)) << semAno.toString().toStdString();
    ASSERT_TRUE(ano >= 2021 && ano <= 2047)
        << "the two-digit years above were worked for 2021 to 2047: work them again";
}

TEST(Datas, StrToDateRefusesWhatIsNotADate)
{
    for (const char* bad :
         {"", "31/02/2021", "29/02/2023", "00/01/2021", "01/13/2021", "2021-03-05", "05.03.2021", "05/03/2021x",
          "05//2021", "12/05/    ", "  /  /    ", "05/03/00000", "05-03-2021", "1234567890/1/2021"}) {
        EXPECT_THROW(StrToDate(bad), EConvertError) << bad;
        QDate d(2000, 1, 1);
        EXPECT_FALSE(TryStrToDate(bad, d)) << bad;
        EXPECT_EQ(d, QDate(2000, 1, 1)) << "left untouched on failure";
    }
    try {
        StrToDate("31/02/2021");
        ADD_FAILURE() << "31/02/2021 was read as a date";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'31/02/2021' não é uma data válida");
    }
}

TEST(Datas, DataParaMySQL)
{
    Dialogs::ScriptedScope dialogs;
    EXPECT_EQ(DataParaMySQL("05/03/2021"), "2021-03-05");
    EXPECT_EQ(DataParaMySQL("5/3/2021"), "2021-03-05");
    EXPECT_EQ(DataParaMySQL("31/12/1999"), "1999-12-31");
    // Right length, not a date: the conversion error reaches the caller.
    EXPECT_THROW(DataParaMySQL("31/02/2021"), EConvertError);
    EXPECT_THROW(DataParaMySQL("  /  /    "), EConvertError);
    EXPECT_TRUE(dialogs->entries.isEmpty());
}

TEST(Datas, DateTextsOfTheWrongLengthShowDataInvalida)
{
    for (const char* text : {"", "1/1/21", "1/1/2", "05/03/20211", "2021030"}) {
        Dialogs::ScriptedScope dialogs;
        EXPECT_EQ(DataParaMySQL(text), "") << text;
        EXPECT_EQ(DataInvertidaParaNormal(text, "/"), "") << text;
        ASSERT_EQ(dialogs->entries.size(), 2) << text;
        for (const auto& e : dialogs->entries) {
            EXPECT_EQ(e.kind, Dialogs::Kind::Mensagem);
            EXPECT_EQ(e.text, "Data Invalida");
        }
    }
}

TEST(Datas, DataInvertidaParaNormalMovesTheCharacters)
{
    EXPECT_EQ(DataInvertidaParaNormal("20210305", ""), "05/03/2021");
    EXPECT_EQ(DataInvertidaParaNormal("20210305", "-"), "05-03-2021");
    EXPECT_EQ(DataInvertidaParaNormal("20210305", "."), "05.03.2021");
    // Nothing checks that the characters form a date.
    EXPECT_EQ(DataInvertidaParaNormal("20219999", "/"), "99/99/2021");
    EXPECT_EQ(DataInvertidaParaNormal("2021030512", "/"), "05/03/2021");
}

TEST(Datas, ValidaData)
{
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"  /  /    ", false}, // the empty date box
             {"31/02/2021", false},
             {"29/02/2024", true},
             {"29/02/2023", false},
             {"01/01/2000", true},
             {"1/1/2000", true},
             {"", false},
             {"abc", false},
             {"12/05/    ", false}, // a half-typed date box
             {"31/04/2021", false},
         })
        EXPECT_EQ(validaData(c.text), c.valid) << c.text;
}

TEST(Datas, FatorVencimento)
{
    struct Case {
        QDate date;
        int factor;
    };
    for (const Case& c : std::initializer_list<Case>{
             {QDate(1997, 10, 7), 0},
             {QDate(1997, 10, 8), 1},
             {QDate(2000, 7, 3), 1000},
             {QDate(2025, 2, 21), 9999},
             {QDate(2025, 2, 22), 10000}, // no wrap-around
             {QDate(1997, 10, 6), -1},
             {QDate(1997, 1, 1), -279},
         })
        EXPECT_EQ(FatorVencimento(c.date), c.factor) << c.date.toString(Qt::ISODate).toStdString();
    // The time of day does not count, except that it brings a date before the base one
    // day closer (the difference is truncated toward zero).
    EXPECT_EQ(FatorVencimento(QDateTime(QDate(2000, 7, 3), QTime(23, 59, 59))), 1000);
    EXPECT_EQ(FatorVencimento(QDateTime(QDate(1997, 10, 6), QTime(12, 0))), 0);
    EXPECT_EQ(FatorVencimento(QDateTime(QDate(1997, 10, 5), QTime(0, 0, 1))), -1);
}
