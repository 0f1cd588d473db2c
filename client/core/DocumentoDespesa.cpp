/*
 * Checks an expense document as typed, in a fixed order, and stops at the first failure, returning
 * its message and the field to focus.
 */
#include "DocumentoDespesa.h"

#include "uFuncoes.h"

std::optional<DocumentoDespesa::Falha> DocumentoDespesa::checa(const DocumentoDigitado& doc)
{
    // The key is checked only for document types that carry one.
    if (doc.comChave)
        if (auto aviso = falhaDaChave(doc.barras))
            return Falha{*aviso, Campo::Barras};
    if (!validaData(doc.data))
        return Falha{QStringLiteral("Erro na digitação da data!!"), Campo::Data};
    // StrToDate runs only after validaData has accepted the text.
    const QDate dataDoc = StrToDate(doc.data);
    // An invalid bound skips its check, and a date equal to a bound passes.
    if (doc.retirada.isValid() && dataDoc < doc.retirada)
        return Falha{QStringLiteral("Data da nota inferior o da data de retirada!!"), Campo::Data};
    if (doc.fecharEm.isValid() && dataDoc > doc.fecharEm)
        return Falha{QStringLiteral("Data da nota superior ao da data de fechamento!!"), Campo::Data};
    if (doc.numero.isEmpty())
        return Falha{QStringLiteral("Campo número do documento deve ser informado!!"), Campo::Numero};
    if (doc.razao.isEmpty())
        return Falha{QStringLiteral("Campo razão social deve ser informado!!"), Campo::Razao};
    if (doc.valor.isEmpty())
        return Falha{QStringLiteral("Campo valor deve ser informado!!"), Campo::Valor};
    if (doc.comIssqn && doc.issqn.isEmpty())
        return Falha{QStringLiteral("Campo valor do iss deve ser informado!!"), Campo::Issqn};
    return std::nullopt;
}

// The first 43 characters go through CalculaDV11, and the result must equal the 44th; characters
// after the 44th are not checked.
std::optional<QString> DocumentoDespesa::falhaDaChave(const QString& barras)
{
    if (barras.size() < TamanhoChave)
        return QStringLiteral("Código de barras deve ser informado!!");
    if (CalculaDV11(barras.left(TamanhoChave - 1)) != barras.mid(TamanhoChave - 1, 1))
        return QStringLiteral("Erro na digitação do código de barras!!");
    return std::nullopt;
}
