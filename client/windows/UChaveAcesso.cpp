#include "UChaveAcesso.h"

#include "ClientSettings.h"
#include "Dialogs.h"
#include "DocumentoDespesa.h"
#include "HttpClient.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSignalBlocker>

#include <nlohmann/json.hpp>

namespace ChaveAcesso {
namespace {

// Characters from..to of a key, counted from 1 as the published layout counts them; a
// key cut short gives what it has.
QString posicoes(const QString& chave, int de, int ate)
{
    return chave.mid(de - 1, ate - de + 1);
}

// The busy cursor for the length of a call, restored also when the call throws.
struct CursorOcupado {
    CursorOcupado() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorOcupado() { QApplication::restoreOverrideCursor(); }
    CursorOcupado(const CursorOcupado&) = delete;
    CursorOcupado& operator=(const CursorOcupado&) = delete;
};

constexpr int TamanhoRazaoSocial = 100;

} // namespace

std::optional<QString> verificaChave(const QString& chave)
{
    return DocumentoDespesa::falhaDaChave(chave);
}

QString cnpjEmitente(const QString& chave)
{
    return posicoes(chave, 7, 20);
}

QString modelo(const QString& chave)
{
    return posicoes(chave, 21, 22);
}

std::optional<int> tipoPorModelo(const QString& modelo)
{
    if (modelo == QLatin1String("55"))
        return TipoNFe;
    if (modelo == QLatin1String("59"))
        return TipoSATe;
    if (modelo == QLatin1String("65"))
        return TipoNFCe;
    return std::nullopt;
}

QString numeroDocumento(const QString& chave, int tipo)
{
    return tipo == TipoSATe ? posicoes(chave, 32, 37) : posicoes(chave, 26, 34);
}

QString consultaNomeCNPJ(const QString& cnpj, const QString& baseUrl)
{
    const QString base = baseUrl.isEmpty() ? InstallSettings().cnpjLookupBaseUrl() : baseUrl;
    const std::string url = base.toStdString() + "/v1/cnpj/" + transport::HttpClient::escape(cnpj.toStdString());

    transport::HttpResponse resposta;
    try {
        transport::HttpClient http;
        resposta = http.get(url, {{"Accept", "application/json"}});
    } catch (const transport::HttpError& e) {
        throw ECNPJLookup("Falha na consulta do CNPJ " + cnpj.toStdString() + ": " + e.what());
    }
    // An error status is no name: it must not read as an issuer without one.
    if (resposta.status < 200 || resposta.status > 299)
        throw ECNPJLookup("Falha na consulta do CNPJ " + cnpj.toStdString() + ": HTTP " +
                          std::to_string(resposta.status));

    const auto json = nlohmann::json::parse(resposta.body, nullptr, false);
    if (!json.is_object())
        throw ECNPJLookup("Falha na consulta do CNPJ " + cnpj.toStdString() + ": resposta inválida do serviço");
    const auto nome = json.find("nome");
    if (nome == json.end() || nome->is_null())
        return {};
    if (!nome->is_string())
        throw ECNPJLookup("Falha na consulta do CNPJ " + cnpj.toStdString() + ": resposta inválida do serviço");
    return QString::fromStdString(nome->get<std::string>());
}

ResultadoBusca buscaNomeCNPJ(const QString& chave, int tipoAtual, const QString& baseUrl)
{
    ResultadoBusca r;
    r.tipo = tipoPorModelo(modelo(chave));
    {
        CursorOcupado cursor;
        r.nome = consultaNomeCNPJ(cnpjEmitente(chave), baseUrl).left(TamanhoRazaoSocial);
    }
    r.numero = numeroDocumento(chave, r.tipo.value_or(tipoAtual));
    return r;
}

bool buscaNomeCNPJ(const QString& chave, const CaixasChave& caixas, const QString& baseUrl)
{
    if (caixas.tipo->currentIndex() > TipoNFCe)
        return false;
    if (const auto aviso = verificaChave(chave)) {
        Dialogs::Aviso(*aviso, Dialogs::Icon::Warning);
        if (caixas.barras)
            caixas.barras->setFocus();
        return false;
    }
    // The key's model code selects the type before the service is asked, so a failed
    // look-up still leaves the type the key names.
    if (const auto tipo = tipoPorModelo(modelo(chave))) {
        const QSignalBlocker semRegra(caixas.tipo);
        caixas.tipo->setCurrentIndex(*tipo);
    }
    const ResultadoBusca r = buscaNomeCNPJ(chave, caixas.tipo->currentIndex(), baseUrl);
    caixas.nome->setText(r.nome);
    caixas.numero->setText(r.numero);
    return true;
}

std::optional<Consulta> consultaPara(const QString& tipodoc, const QString& barras)
{
    // The stored key goes into the query as data: a row that reached the database by
    // another way cannot add parameters or a fragment of its own.
    const auto pagina = [&barras](const QString& base, const QString& caminho, const QString& parametro) {
        QUrl url(base + caminho);
        url.setQuery(parametro + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(barras)));
        return url;
    };
    const InstallSettings settings;
    if (tipodoc == QLatin1String("SAT-e"))
        return Consulta{pagina(settings.satConsultaBaseUrl(),
                               QStringLiteral("/COMSAT/Public/ConsultaPublica/ConsultaCupomFiscalEletronico.aspx"),
                               QStringLiteral("id")),
                        false};
    if (tipodoc == QLatin1String("NF-e"))
        return Consulta{pagina(settings.nfeConsultaBaseUrl(),
                               QStringLiteral("/ConsultaNFe/consulta/publica/ConsultarNFe.aspx"),
                               QStringLiteral("chaveAcesso")),
                        false};
    if (tipodoc == QLatin1String("NFC-e"))
        return Consulta{QUrl(settings.nfceConsultaBaseUrl() + "/NFCeConsultaPublica/Paginas/ConsultaPublica.aspx"),
                        true};
    return std::nullopt;
}

void mnConsultarNf(const QString& tipodoc, const QString& barras)
{
    if (barras.isEmpty()) {
        Dialogs::Mensagem(QStringLiteral("Nenhum código de barras foi cadastrado neste registro!!"));
        return;
    }
    const auto consulta = consultaPara(tipodoc, barras);
    if (!consulta) {
        Dialogs::Aviso(QStringLiteral("Não há página de consulta pública para documentos do tipo %1.").arg(tipodoc),
                       Dialogs::Icon::Information);
        return;
    }
    if (consulta->copiaChave) {
        QGuiApplication::clipboard()->setText(barras);
        // One line each; a line feed is what breaks a message line here.
        Dialogs::Aviso(QStringLiteral("O código de barras foi copiado. Você deve colar no local de consulta.\n"
                                      "A página da web que irá abrir refere-se a notas do Estado de São Paulo.\n"
                                      "Para outros estados consulte a url correspondente, no gerenciador de pesquisa."),
                       Dialogs::Icon::Warning);
    }
    // The browser's answer is not awaited or examined.
    QDesktopServices::openUrl(consulta->url);
}

} // namespace ChaveAcesso
