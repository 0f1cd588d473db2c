#pragma once
// The checks of an expense document as typed in the expense-document frame, in the order
// the user meets them: the first that fails names its message and the field to focus.
#include <QDate>
#include <QString>

#include <optional>

struct DocumentoDigitado {
    bool comChave = false; // a type identified by an access key (SAT-e, NF-e, NFC-e)
    QString barras;        // the key's digits as typed (blanks and separators removed)
    QString data;          // dd/mm/yyyy as the date box shows it
    QDate retirada;        // the advance's bounds; an invalid date sets none
    QDate fecharEm;
    QString numero;
    QString razao;
    QString valor;
    bool comIssqn = false; // the tax box is open (a service invoice)
    QString issqn;
};

class DocumentoDespesa {
public:
    static constexpr int TamanhoChave = 44;

    enum class Campo { Barras, Data, Numero, Razao, Valor, Issqn };
    struct Falha {
        QString mensagem;
        Campo campo;
    };
    // Nine checks: key length, key check digit, date, date not before the withdrawal,
    // date not after the closing date, number, company name, value, tax.
    static std::optional<Falha> checa(const DocumentoDigitado& doc);
    // The first two alone: the warning for a key that is short or fails its check digit.
    static std::optional<QString> falhaDaChave(const QString& barras);
};
