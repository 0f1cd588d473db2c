#include "Cadastros.h"

#include "ClientDataSet.h"
#include "Dialogs.h"
#include "Falhas.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <memory>

namespace cadastros {

namespace {

const QString kGravado = QStringLiteral("Registro gravado!!");

bool editando(const ClientDataSet* q)
{
    return q->state() == ClientDataSet::State::Insert || q->state() == ClientDataSet::State::Edit;
}

QString texto(const ClientDataSet* q, const char* campo)
{
    return q->fieldByName(QString::fromLatin1(campo))->asString();
}

// An integer column as the boxes show it: decimal, a null as "0".
QString inteiro(const ClientDataSet* q, const char* campo)
{
    return QString::number(q->fieldByName(QString::fromLatin1(campo))->asLargeInt());
}

void escreve(ClientDataSet* q, const char* campo, const QVariant& valor)
{
    q->fieldByName(QString::fromLatin1(campo))->setValue(valor);
}

// Whether the query holds a row other than the current one with the same value of campo.
bool outraLinhaComValor(const ClientDataSet* q, const Field* campo, const QVariant& valor)
{
    for (int r = 0; r < q->recordCount(); ++r)
        if (r != q->currentRow() && q->value(r, campo) == valor)
            return true;
    return false;
}

// How many advances would lose the current row of q when its field campo changed to novo
// (text of the box; one that is not an integer is left to the save's conversion).
int referenciasPerdidas(TDM& dm, ClientDataSet* q, const Referencia& referencia, const QString& novo)
{
    if (q->state() != ClientDataSet::State::Edit)
        return 0;
    const auto valor = LeInteiro(novo, QString()).valor;
    const Field* campo = q->fieldByName(referencia.campo);
    if (!valor || campo->isNull() || campo->asLargeInt() == *valor)
        return 0;
    return adiantamentosQueReferem(dm, q, referencia);
}

// The value of campo in the current row as read (before the edit), null on a new row.
QVariant valorLido(const ClientDataSet* q, const Field* campo)
{
    return q->state() == ClientDataSet::State::Insert || q->isEmpty() ? QVariant() : q->value(q->currentRow(), campo);
}

// Whether a change of the current row (to `novo`, or its delete when novo is null) would
// leave advances that refer to its value with nothing: only when no other row of the list
// holds that value too (stored registration numbers may repeat).
bool deixaReferenciaSemRegistro(const ClientDataSet* q, const Referencia& referencia, const QVariant& novo)
{
    if (referencia.campo.isEmpty())
        return false;
    const Field* campo = q->fieldByName(referencia.campo);
    const QVariant lido = valorLido(q, campo);
    if (lido.isNull() || (!novo.isNull() && novo.toLongLong() == lido.toLongLong()))
        return false;
    return !outraLinhaComValor(q, campo, lido);
}

// The condition of that change, checked by the data server as it writes: no advance refers
// to the value as read, not even one another user saved a moment ago.
SaveCondition semAdiantamentos(const ClientDataSet* q, const Referencia& referencia, const QString& mensagem)
{
    SaveCondition c;
    c.table = QStringLiteral("adiantamento");
    c.where = {{referencia.colunaAdiantamento, valorLido(q, q->fieldByName(referencia.campo)).toLongLong()}};
    c.rows = SaveCondition::Rows::None;
    c.message = mensagem;
    return c;
}

QString msgReferidoAgora(const QString& acao)
{
    return QStringLiteral("Um adiantamento gravado agora há pouco por outro usuário se refere a este registro: %1. "
                          "Nada foi gravado.")
        .arg(acao);
}

// The refusal of a key change that advances refer to: the same kind of message as the
// refusal of a delete.
Verificacao recusaTrocaDeChave(int n, const QString& chave, const QString& caixa)
{
    return {QStringLiteral("O %1 deste registro não pode ser alterado: %2 adiantamento(s) se referem a ele. "
                           "Altere esses adiantamentos antes de mudar o %1.")
                .arg(chave)
                .arg(n),
            caixa};
}

// The save habit on a register's query. After a refusal the list is read again, so that it
// shows what the database holds, never the refused change. True when the server accepted.
bool aplica(TDM& dm, ClientDataSet* q, const QString& sucesso = kGravado)
{
    // A failed re-read leaves the query closed, which the window shows; it is read again at
    // the next action. A save never sent keeps the record as typed, in insert or edit.
    return dm.Grava(q, sucesso).aceita();
}

bool elementoCompleto(const QString& elemento)
{
    return elemento.size() == DigitosElemento && SoOsDigitos(elemento) == elemento;
}

QString msgElementoIncompleto()
{
    return QStringLiteral("Campo elemento é inválido!! Digite os %1 dígitos do elemento de despesa.")
        .arg(DigitosElemento);
}

// Comparison key of a name: without accents, upper case.
QString chaveNome(const QString& s)
{
    return SemAcento(s).toUpper();
}

} // namespace

// ---- The base window ------------------------------------------------------------------

bool temRegistroAtual(const ClientDataSet* q)
{
    return q && q->active() && q->recordCount() > 0;
}

bool abreAoMostrar(ClientDataSet* q)
{
    // Read at every show, so that the rows other users saved since show up; an open query
    // stays on its current row, and a failed re-read leaves it closed for the next action.
    if (q->active()) {
        releLista(q);
        return false;
    }
    q->open();
    return true;
}

void fechaAoSair(TDM& dm, ClientDataSet* q, bool dataSetAberto)
{
    if (q && editando(q))
        q->cancel();
    if (dataSetAberto)
        dm.FecharConsultas();
    else if (q && !q->active())
        // Found open and shared with other windows, closed by a failed read meanwhile: read
        // again now, so that no lookup of theirs reads a closed list (still closed when the
        // server cannot answer: their next read opens it).
        releLista(q);
}

bool releLista(ClientDataSet* q, QString* erro)
{
    return TDM::LeDeNovo(q, erro);
}

QString avisoListaFechada()
{
    return QStringLiteral("A lista não pôde ser lida do servidor de dados. Verifique a conexão com o servidor e clique "
                          "em qualquer botão para ler a lista de novo.");
}

bool leDeNovoParaAcao(ClientDataSet* q)
{
    if (q->active())
        return true;
    QString erro;
    if (releLista(q, &erro))
        return true;
    Dialogs::Aviso(avisoListaFechada() + QStringLiteral("\nDetalhe técnico: ") + erro);
    return false;
}

QString avisoListaLidaDeNovo()
{
    return QStringLiteral("A lista foi lida de novo do servidor de dados. Escolha nela o registro e clique no botão "
                          "outra vez.");
}

// ---- Delete ---------------------------------------------------------------------------

int adiantamentosQueReferem(TDM& dm, ClientDataSet* q, const Referencia& referencia)
{
    const Field* campo = q->fieldByName(referencia.campo);
    const QVariant valor = campo->value();
    if (valor.isNull() || outraLinhaComValor(q, campo, valor))
        return 0;
    ClientDataSet* contagem = dm.NovaConsulta(QStringLiteral("qReferencias"), nullptr);
    // The column name is one of the program's own constants, never typed by the user.
    contagem->setSql(QStringLiteral("select count(*) as quantos from adiantamento where %1 = :valor")
                         .arg(referencia.colunaAdiantamento));
    contagem->paramByName(QStringLiteral("valor"))->setAsInteger(campo->asLargeInt());
    struct Libera {
        ClientDataSet* q;
        ~Libera() { delete q; }
    } libera{contagem};
    contagem->open();
    if (!contagem->active())
        throw DataSetError(QStringLiteral("o servidor de dados não respondeu à consulta dos adiantamentos"));
    return contagem->recordCount() > 0 ? contagem->field(0)->asInteger() : 0;
}

bool excluir(TDM& dm, ClientDataSet* q, const Referencia& referencia)
{
    try {
        if (!Dialogs::Pergunta(QStringLiteral("Você tem certeza de que deseja excluir?")))
            return false;
        if (!temRegistroAtual(q)) {
            Dialogs::Aviso(QStringLiteral("Não há registro para excluir!!"));
            return false;
        }
        // Removing a row that advances still refer to would leave them pointing at nothing.
        if (const int n = referencia.campo.isEmpty() ? 0 : adiantamentosQueReferem(dm, q, referencia); n > 0) {
            Dialogs::Aviso(QStringLiteral("Este registro não pode ser excluído: %1 adiantamento(s) se referem a ele. "
                                          "Altere esses adiantamentos antes de excluir o registro.")
                               .arg(n));
            return false;
        }
        if (deixaReferenciaSemRegistro(q, referencia, QVariant()))
            q->guardNextChange(
                {{}, {semAdiantamentos(q, referencia, msgReferidoAgora(QStringLiteral("ele não pode ser excluído")))}});
        q->deleteRecord();
        // A refused delete brings the row back on the list: the database still holds it.
        return aplica(dm, q, QStringLiteral("Registro excluído!!"));
    } catch (const std::exception& e) {
        Dialogs::Aviso(QStringLiteral("Não foi possível concluir a operação solicitada...\n") + falhas::explica(e),
                       Dialogs::Icon::Error);
        if (q->active() && q->pendingChangeCount() > 0)
            releLista(q);
        return false;
    }
}

// ---- Departments ----------------------------------------------------------------------

CadastroOrgao::CadastroOrgao(TDM& dm) : dm_(dm) {}

ClientDataSet* CadastroOrgao::consulta() const
{
    return dm_.qOrgao;
}

DadosOrgao CadastroOrgao::mostraDados() const
{
    const ClientDataSet* q = consulta();
    return {inteiro(q, "id"), texto(q, "orgao")};
}

Verificacao CadastroOrgao::verifica(const DadosOrgao& d) const
{
    if (d.id.isEmpty())
        return {QStringLiteral("Campo ID do orgão é obrigatório!!"), QStringLiteral("edtID")};
    if (d.nome.isEmpty())
        return {QStringLiteral("Campo nome do orgão é obrigatório!!"), QStringLiteral("edtNome")};
    if (const int n = referenciasPerdidas(dm_, consulta(), referencia(), d.id))
        return recusaTrocaDeChave(n, QStringLiteral("ID"), QStringLiteral("edtID"));
    return {};
}

Referencia CadastroOrgao::referencia()
{
    return {QStringLiteral("id"), QStringLiteral("idorgao")};
}

bool CadastroOrgao::grava(const DadosOrgao& d)
{
    ClientDataSet* q = consulta();
    if (!editando(q))
        return false;
    const int id = LeInteiroOuErro(d.id, QStringLiteral("ID"));
    if (q->state() == ClientDataSet::State::Edit && deixaReferenciaSemRegistro(q, referencia(), id))
        q->guardNextChange(
            {{},
             {semAdiantamentos(q, referencia(), msgReferidoAgora(QStringLiteral("o ID dele não pode ser alterado")))}});
    escreve(q, "id", id);
    escreve(q, "orgao", d.nome);
    q->post();
    return aplica(dm_, q);
}

bool CadastroOrgao::excluir()
{
    return cadastros::excluir(dm_, consulta(), referencia());
}

// ---- Persons --------------------------------------------------------------------------

CadastroPessoa::CadastroPessoa(TDM& dm, Tabela tabela) : dm_(dm), tabela_(tabela) {}

ClientDataSet* CadastroPessoa::consulta() const
{
    return tabela_ == Tabela::Executor ? dm_.qExecutor : dm_.qTomador;
}

DadosPessoa CadastroPessoa::limpaDados() const
{
    return {};
}

DadosPessoa CadastroPessoa::mostraDados() const
{
    const ClientDataSet* q = consulta();
    DadosPessoa d;
    d.id = inteiro(q, "id");
    d.re = inteiro(q, "re");
    d.nome = texto(q, "nome");
    d.funcao = texto(q, "funcao");
    d.rg = texto(q, "rg");
    d.cpf = q->fieldByName(QStringLiteral("cpf"))->value().toString();
    d.ativo = texto(q, "ativo") == QLatin1String("S");
    return d;
}

Verificacao CadastroPessoa::verifica(const DadosPessoa& d) const
{
    if (d.re.isEmpty())
        return {QStringLiteral("Campo RE é obrigatório!!"), QStringLiteral("edtRe")};
    if (d.nome.isEmpty())
        return {QStringLiteral("Campo nome é obrigatório!!"), QStringLiteral("edtNome")};
    if (d.funcao.isEmpty())
        return {QStringLiteral("Campo função é obrigatório!!"), QStringLiteral("edtFuncao")};
    if (d.rg.isEmpty())
        return {QStringLiteral("Campo rg é obrigatório!!"), QStringLiteral("edtRG")};
    if (d.cpf.isEmpty())
        return {QStringLiteral("Campo cpf é obrigatório!!"), QStringLiteral("edtCPF")};
    if (!CalculaCnpjCpf(d.cpf) || d.cpf.size() != 11)
        return {QStringLiteral("Campo cpf é inválido!!"), QStringLiteral("edtCPF")};
    if (const QString dono = donoDoRe(d.re); !dono.isEmpty())
        return {msgReDeOutraPessoa(d.re, dono), QStringLiteral("edtRe")};
    if (const int n = referenciasPerdidas(dm_, consulta(), referencia(), d.re))
        return recusaTrocaDeChave(n, QStringLiteral("RE"), QStringLiteral("edtRe"));
    return {};
}

Referencia CadastroPessoa::referencia() const
{
    return {QStringLiteral("re"),
            tabela_ == Tabela::Executor ? QStringLiteral("idexecutor") : QStringLiteral("idtomador")};
}

QString CadastroPessoa::msgReDeOutraPessoa(const QString& re, const QString& dono)
{
    return QStringLiteral("O RE %1 já pertence a %2!! Cada RE é de uma só pessoa: corrija o campo RE.")
        .arg(re.trimmed(), dono);
}

bool CadastroPessoa::reNovo(int re) const
{
    const ClientDataSet* q = consulta();
    const QVariant lido = valorLido(q, q->fieldByName(QStringLiteral("re")));
    return lido.isNull() || lido.toLongLong() != re;
}

QString CadastroPessoa::donoDoRe(const QString& texto) const
{
    const auto re = LeInteiro(texto, QString()).valor;
    // A row saved with the RE it already holds keeps it, even where stored rows repeat it.
    if (!re || !editando(consulta()) || !reNovo(*re))
        return {};
    std::unique_ptr<ClientDataSet> q(dm_.NovaConsulta(QStringLiteral("qDonoDoRe"), nullptr));
    // The table name is one of the program's own constants.
    q->setSql(QStringLiteral("select nome from %1 where re = :re order by nome").arg(consulta()->updateTableName()));
    q->paramByName(QStringLiteral("re"))->setAsInteger(*re);
    q->open();
    if (!q->active())
        throw DataSetError(QStringLiteral("o servidor de dados não respondeu à consulta do RE"));
    return q->isEmpty() ? QString() : q->field(0)->asString();
}

CadastroPessoa::Gravacao CadastroPessoa::gravaDados(const DadosPessoa& d)
{
    ClientDataSet* q = consulta();
    if (!editando(q))
        return Gravacao::Cancelar;
    const int re = LeInteiroOuErro(d.re, QStringLiteral("RE"));
    if (reNovo(re)) {
        // Checked again by the data server as it writes: nobody took the RE a moment ago, and
        // no advance came to refer to the old one.
        ChangeGuard g;
        SaveCondition unico;
        unico.table = consulta()->updateTableName();
        unico.where = {{QStringLiteral("re"), re}};
        unico.rows = SaveCondition::Rows::None;
        unico.message = msgReDeOutraPessoa(QString::number(re), QStringLiteral("outra pessoa, gravada agora há pouco "
                                                                               "por outro usuário")) +
                        QStringLiteral(" Nada foi gravado.");
        g.conditions << unico;
        if (q->state() == ClientDataSet::State::Edit && deixaReferenciaSemRegistro(q, referencia(), re))
            g.conditions << semAdiantamentos(q, referencia(),
                                             msgReferidoAgora(QStringLiteral("o RE dele não pode ser alterado")));
        q->guardNextChange(g);
    }
    escreve(q, "re", re);
    escreve(q, "nome", d.nome);
    escreve(q, "funcao", d.funcao);
    escreve(q, "rg", d.rg);
    escreve(q, "cpf", d.cpf);
    escreve(q, "ativo", d.ativo ? QStringLiteral("S") : QStringLiteral("F"));
    q->post();
    return aplica(dm_, q) ? Gravacao::Gravado : Gravacao::Recusado;
}

bool CadastroPessoa::excluir()
{
    return cadastros::excluir(dm_, consulta(), referencia());
}

void CadastroPessoa::localizar(const QString& texto)
{
    ClientDataSet* q = consulta();
    const int linha = linhaMaisProxima(q, QStringLiteral("nome"), texto);
    if (linha >= 0)
        q->setRecNo(linha + 1);
}

// ---- Purposes -------------------------------------------------------------------------

CadastroFinalidade::CadastroFinalidade(TDM& dm) : dm_(dm) {}

ClientDataSet* CadastroFinalidade::consulta() const
{
    return dm_.qFinalidade;
}

DadosFinalidade CadastroFinalidade::limpaDados(bool planilhaAtual) const
{
    DadosFinalidade d;
    d.prazo = QStringLiteral("60");
    d.ativo = true;
    d.planilha = planilhaAtual;
    return d;
}

DadosFinalidade CadastroFinalidade::mostraDados() const
{
    const ClientDataSet* q = consulta();
    DadosFinalidade d;
    d.id = inteiro(q, "id");
    d.prazo = inteiro(q, "prazo");
    d.tipo = texto(q, "tipo");
    d.lei = texto(q, "lei");
    d.materiais = texto(q, "materiais");
    // Shown by its digits, whatever punctuation an older row stores ("3.3.90.39.00").
    d.elemento = SoOsDigitos(texto(q, "elemento"));
    d.ativo = texto(q, "ativo") == QLatin1String("S");
    d.planilha = texto(q, "planilha") == QLatin1String("S");
    return d;
}

Verificacao CadastroFinalidade::verifica(const DadosFinalidade& d) const
{
    if (d.tipo.isEmpty())
        return {QStringLiteral("Campo tipo é obrigatório!!"), QStringLiteral("edtTipo")};
    if (d.elemento.isEmpty())
        return {QStringLiteral("Campo elemento é obrigatório!!"), QStringLiteral("edtElemento")};
    if (!elementoCompleto(d.elemento))
        return {msgElementoIncompleto(), QStringLiteral("edtElemento")};
    if (d.lei.isEmpty())
        return {QStringLiteral("Campo lei é obrigatório!!"), QStringLiteral("edtLei")};
    if (d.materiais.isEmpty())
        return {QStringLiteral("Campo materiais é obrigatório!!"), QStringLiteral("edtMateriais")};
    if (d.prazo.isEmpty())
        return {QStringLiteral("Campo prazo é obrigatório!!"), QStringLiteral("edtPrazo")};
    return {};
}

bool CadastroFinalidade::gravaDados(const DadosFinalidade& d)
{
    ClientDataSet* q = consulta();
    if (!editando(q))
        return false;
    // Read before any column is written: a term that is not a number leaves the row as it
    // was, and the element is never stored as anything but its 8 digits.
    const int prazo = LeInteiroOuErro(d.prazo, QStringLiteral("Prazo"));
    if (!elementoCompleto(d.elemento))
        throw EConvertError(msgElementoIncompleto().toStdString());
    escreve(q, "tipo", d.tipo);
    escreve(q, "elemento", d.elemento);
    escreve(q, "lei", d.lei);
    escreve(q, "materiais", d.materiais);
    escreve(q, "prazo", prazo);
    escreve(q, "ativo", d.ativo ? QStringLiteral("S") : QStringLiteral("N"));
    escreve(q, "planilha", d.planilha ? QStringLiteral("S") : QStringLiteral("N"));
    q->post();
    return aplica(dm_, q);
}

bool CadastroFinalidade::excluir()
{
    return cadastros::excluir(dm_, consulta(), {QStringLiteral("id"), QStringLiteral("idfinalidade")});
}

// ---- Search ---------------------------------------------------------------------------

int linhaMaisProxima(const ClientDataSet* q, const QString& campo, const QString& texto)
{
    if (!q->active() || q->isEmpty())
        return -1;
    const Field* f = q->fieldByName(campo);
    const QString alvo = chaveNome(texto);
    int melhor = -1, ultima = 0;
    QString melhorChave, ultimaChave;
    for (int r = 0; r < q->recordCount(); ++r) {
        const QString chave = chaveNome(q->value(r, f).toString());
        if (chave.compare(alvo) >= 0 && (melhor < 0 || chave.compare(melhorChave) < 0)) {
            melhor = r;
            melhorChave = chave;
        }
        if (r == 0 || chave.compare(ultimaChave) > 0) {
            ultima = r;
            ultimaChave = chave;
        }
    }
    return melhor >= 0 ? melhor : ultima;
}

} // namespace cadastros
