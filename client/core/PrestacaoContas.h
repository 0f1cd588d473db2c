#pragma once
// The expense report of one advance (the data module's qAdiantamento current row and its
// documents in qPrestContas): the documents' totals, the balance, the field writes of
// closing and reopening, the refund notice's text.
#include "ClientSettings.h"
#include "UDM.h"

#include <QDate>
#include <QString>

#include <optional>

class PrestacaoContas {
public:
    explicit PrestacaoContas(TDM& dm) : dm_(dm) {}

    // What is left of the advance after the documents (negative when they exceed it).
    static double saldo(double adiantamento, double documentos);

    // The documents' sums (value and service tax); none while there is no document.
    struct Totais {
        std::optional<double> documentos;
        std::optional<double> issqn;
    };
    Totais totaisDocumentos() const;

    // Closing on `hoje`: fechamento and datadev today, devolucao the balance, status "F";
    // saved by the one place that decides what follows ("Empenho encerrado!!" once accepted),
    // the window staying on the advance.
    TDM::Gravacao encerra(const QDate& hoje, double saldo);
    // Reopening: fechamento and datadev cleared, devolucao 0, status "A", anulado "N"; saved
    // as the closing is ("Empenho Reativado!!").
    TDM::Gravacao reativa();

    // The notice of the refund of an unspent balance, with the deposit details (the
    // CNPJ reduced to its digits), lines separated by CR LF.
    static QString avisoDevolucao(const InstallSettings::Deposit& deposito);
    // The same with the installation's deposit details.
    static QString avisoDevolucao();

private:
    TDM& dm_;
};
