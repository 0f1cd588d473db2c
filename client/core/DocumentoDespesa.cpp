#include "DocumentoDespesa.h"

#include "uFuncoes.h"

std::optional<DocumentoDespesa::Falha> DocumentoDespesa::checa(const DocumentoDigitado& doc)
{
    if (doc.comChave) {
        if (doc.barras.size() < TamanhoChave)
            return Falha{QStringLiteral("Código de barras deve ser informado!!"), Campo::Barras};
        if (CalculaDV11(doc.barras.left(43)) != doc.barras.mid(43, 1))
            return Falha{QStringLiteral("Erro na digitação do código de barras!!"), Campo::Barras};
    }
    if (!validaData(doc.data))
        return Falha{QStringLiteral("Erro na digitação da data!!"), Campo::Data};
    const QDate dataDoc = StrToDate(doc.data);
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
