/*
 * Backs the trips window with data-module queries. CadastroViagem maps the current row of the
 * shared trips query (dm.qViagem) to and from DadosViagem and checks the boxes. It saves an edited
 * row by posting it through TDM::Grava, and a new row by running its own insert that returns the
 * new id, then handing the outcome to TDM::Conclui. abreDespesas reopens the shared documents
 * query for one trip. VinculoDespesas keeps its own query over prestcontas: carrega loads the
 * documents for the trip currently on qViagem, and processa, which must come after it, rewrites
 * their idviagem in one apply.
 */
#include "Viagens.h"

#include "ClientDataSet.h"
#include "Dialogs.h"
#include "DisplayFormat.h"
#include "NumeroProcesso.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <memory>

namespace viagens {

namespace {

// Upper bound on runs of the insert statement in insere: after the 60th refused collision the
// error is reported instead of waiting again.
constexpr int kTentativas = 60;

// True while the row is being inserted or edited; gravaDados does nothing in any other state.
bool editando(const ClientDataSet* q)
{
    return q->state() == ClientDataSet::State::Insert || q->state() == ClientDataSet::State::Edit;
}

QString texto(const ClientDataSet* q, const char* campo)
{
    return q->fieldByName(QString::fromLatin1(campo))->asString();
}

// An empty box over a field that holds nothing is no change: the field stays NULL, so that
// an alteration writes, and asks the server to find unchanged, only what the user changed.
void escreveTexto(ClientDataSet* q, const char* campo, const QString& valor)
{
    Field* f = q->fieldByName(QString::fromLatin1(campo));
    if (valor.isEmpty() && f->isNull())
        return;
    f->setValue(valor);
}

} // namespace

bool caracterAceito(QChar c)
{
    return c != QLatin1Char(';');
}

CadastroViagem::CadastroViagem(TDM& dm, int idSolicitacao) : dm_(dm), idSolicitacao_(idSolicitacao) {}

ClientDataSet* CadastroViagem::consulta() const
{
    return dm_.qViagem;
}

DadosViagem CadastroViagem::limpaDados(const QDate& hoje) const
{
    DadosViagem d;
    d.dataIda = d.dataVolta = fmt::dateToStr(hoje);
    return d;
}

// Reads the current row of the trips query into box values: the id as decimal text, both dates
// through fmt::dateToStr, and the seven text fields as stored.
DadosViagem CadastroViagem::mostraDados() const
{
    const ClientDataSet* q = consulta();
    DadosViagem d;
    d.id = QString::number(q->fieldByName(QStringLiteral("id"))->asLargeInt());
    d.dataIda = fmt::dateToStr(q->fieldByName(QStringLiteral("dtsaida"))->asDate());
    d.dataVolta = fmt::dateToStr(q->fieldByName(QStringLiteral("dtchegada"))->asDate());
    d.cidades = texto(q, "cidades");
    d.local = texto(q, "local");
    d.veiculo = texto(q, "veiculo");
    d.motivo = texto(q, "motivo");
    d.participantes = texto(q, "participantes");
    d.motorista = texto(q, "motorista");
    d.obs = texto(q, "obs");
    return d;
}

// Checks run in a fixed order and stop at the first failure, returning its message and the name of
// the box to focus; an empty result means every check passed. Motorista and obs may stay empty,
// and a date passes only when validaData parses it.
cadastros::Verificacao CadastroViagem::verifica(const DadosViagem& d) const
{
    if (d.cidades.isEmpty())
        return {QStringLiteral("Campo cidades é obrigatório!!"), QStringLiteral("edtCidades")};
    if (d.motivo.isEmpty())
        return {QStringLiteral("Campo motivo é obrigatório!!"), QStringLiteral("edtMotivo")};
    if (d.local.isEmpty())
        return {QStringLiteral("Campo local é obrigatório!!"), QStringLiteral("edtLocal")};
    if (d.veiculo.isEmpty())
        return {QStringLiteral("Campo veiculo é obrigatório!!"), QStringLiteral("edtVeiculo")};
    if (d.participantes.isEmpty())
        return {QStringLiteral("Campo participantes é obrigatório!!"), QStringLiteral("edtParticipantes")};
    if (!validaData(d.dataIda))
        return {QStringLiteral("Campo Data da Ida é obrigatório!!"), QStringLiteral("mskDataIda")};
    if (!validaData(d.dataVolta))
        return {QStringLiteral("Campo Data da Volta é obrigatório!!"), QStringLiteral("mskDataVolta")};
    return {};
}

// StrToDate throws EConvertError on a date that validaData would reject, so verifica must have
// passed first; idsolicitacao always comes from the value given to the constructor, not from the
// boxes.
void CadastroViagem::escreve(const DadosViagem& d)
{
    ClientDataSet* q = consulta();
    q->fieldByName(QStringLiteral("dtsaida"))->setAsDate(StrToDate(d.dataIda));
    q->fieldByName(QStringLiteral("dtchegada"))->setAsDate(StrToDate(d.dataVolta));
    escreveTexto(q, "cidades", d.cidades);
    escreveTexto(q, "local", d.local);
    escreveTexto(q, "motivo", d.motivo);
    escreveTexto(q, "obs", d.obs);
    escreveTexto(q, "participantes", d.participantes);
    escreveTexto(q, "veiculo", d.veiculo);
    escreveTexto(q, "motorista", d.motorista);
    q->fieldByName(QStringLiteral("idsolicitacao"))->setAsInteger(idSolicitacao_);
}

// Runs the insert on a query of its own, freed when the function returns, and reads the id from
// the row the statement returns; 0 means failure, with erro and, where known, falha filled in.
int CadastroViagem::insere(const DadosViagem& d, QString& erro, transport::Failure& falha)
{
    std::unique_ptr<ClientDataSet> q(dm_.NovaConsulta(QStringLiteral("qReturnIdPViagem"), nullptr));
    q->setSql(
        QStringLiteral("insert into viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, "
                       "motorista, participantes, obs) values (:pidsolicitacao, :pdtsaida, :pdtchegada, :pcidades, "
                       ":plocal, :pveiculo, :pmotivo, :pmotorista, :pparticipantes, :pobs) returning id"));
    q->paramByName(QStringLiteral("pidsolicitacao"))->setAsInteger(idSolicitacao_);
    q->paramByName(QStringLiteral("pdtsaida"))->setAsDate(StrToDate(d.dataIda));
    q->paramByName(QStringLiteral("pdtchegada"))->setAsDate(StrToDate(d.dataVolta));
    const std::pair<const char*, const QString*> textos[] = {
        {"pcidades", &d.cidades}, {"plocal", &d.local},         {"pveiculo", &d.veiculo},
        {"pmotivo", &d.motivo},   {"pmotorista", &d.motorista}, {"pparticipantes", &d.participantes},
        {"pobs", &d.obs}};
    for (const auto& [nome, valor] : textos)
        q->paramByName(QString::fromLatin1(nome))->setAsString(*valor);
    // A statement that met another workstation's write at the same moment was undone as a
    // whole on the server, so trying it again cannot insert the trip twice.
    for (int tentativa = 0;; ++tentativa) {
        try {
            q->open();
            break;
        } catch (const DataSetError& e) {
            // Gives up on the last attempt, on any error NumeroProcesso::colisao does not
            // recognise, or when the server did not refuse the statement, handing back the message
            // and failure as they came. Otherwise espera paces the next try by its number, and the
            // bound parameters are reused unchanged.
            if (tentativa + 1 >= kTentativas || !NumeroProcesso::colisao(e.message()) ||
                e.failure().outcome != transport::Outcome::Refused) {
                erro = e.message();
                falha = e.failure();
                return 0;
            }
            NumeroProcesso::espera(tentativa);
        }
    }
    // The id is the first column of the returned row; a closed or empty result counts as 0.
    const int id = q->active() && !q->isEmpty() ? q->field(0)->asInteger() : 0;
    // No row, yet no error recorded on the connection: only the generic message is set, and falha
    // keeps what the caller passed in.
    if (id <= 0 && q->connection()->lastError().empty()) {
        erro = QStringLiteral("o servidor de dados não respondeu; verifique a conexão e grave novamente");
    } else if (id <= 0) {
        // Not connected: the echo failed, the insert itself never left.
        erro = QString::fromStdString(q->connection()->lastError());
        falha = q->connection()->lastFailure();
        falha.outcome = transport::Outcome::NotSent;
    }
    return id;
}

CadastroViagem::Gravacao CadastroViagem::gravaDados(const DadosViagem& d)
{
    ClientDataSet* q = consulta();
    if (!editando(q))
        return {};
    escreve(d);
    // An edited row is posted locally and applied by TDM::Grava; an inserting row is never posted
    // here: its values go to insere and the pending row is dealt with below.
    if (q->state() == ClientDataSet::State::Edit) {
        q->post();
        // The key used to find the trip again after the save is the id box text as an integer.
        const int id = d.id.toInt();
        const TDM::Gravacao g = dm_.Grava(q);
        if (!g.aceita()) {
            // Refused: the list shows what is stored (read again already) and the trip stays
            // open for another "Gravar" while it is still there. Never sent: still editing, as
            // typed. Unknown: the list as read, nothing reopened to be sent again.
            const bool recusada = g.desfecho == TDM::Desfecho::Recusada;
            if (recusada && q->active() && q->locate(QStringLiteral("id"), id))
                q->edit();
            // alteradoPorOutro is set only for a refusal that left unmatched changes counted on
            // the query, telling the caller to refill the boxes from the list.
            return {false, 0, recusada && q->unmatchedChangeCount() > 0};
        }
        // The current row follows the trip (the refresh returns to it by its key).
        if (q->active())
            q->locate(QStringLiteral("id"), id);
        return {true, id};
    }
    QString erro;
    transport::Failure falha;
    const int id = insere(d, erro, falha);
    // The trip may be in the database when the answer never came: the new row is dropped, not
    // kept for a second "Gravar" to insert again, and the list shows what the database holds.
    // Refused or never sent, the query stays inserting for another "Gravar".
    if (id > 0 || falha.unknown())
        q->cancel();
    // The outcome follows a fixed precedence: a positive id is accepted whatever falha holds;
    // otherwise an unknown failure is uncertain, a NotSent one was never sent, and anything else
    // counts as refused.
    const TDM::Gravacao g = TDM::Conclui(q,
                                         id > 0                                         ? TDM::Desfecho::Aceita
                                         : falha.unknown()                              ? TDM::Desfecho::Incerta
                                         : falha.outcome == transport::Outcome::NotSent ? TDM::Desfecho::NaoEnviada
                                                                                        : TDM::Desfecho::Recusada,
                                         erro, falha, QStringLiteral("Registro gravado!!"));
    if (!g.aceita())
        return {};
    // After acceptance, the current row is moved to the saved trip by its id.
    if (q->active())
        q->locate(QStringLiteral("id"), id);
    return {true, id};
}

bool CadastroViagem::excluir()
{
    // The trip's documents stay: they are offered for linking to another trip.
    return cadastros::excluir(dm_, consulta(), {});
}

// The shared documents query is closed before its SQL and parameters change, then opened on the
// rows matching both keys.
void abreDespesas(TDM& dm, qint64 idSolicitacao, int idViagem)
{
    ClientDataSet* p = dm.qPrestContas;
    p->close();
    p->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = :psolicitacao and idviagem= :pidviagem"));
    p->paramByName(QStringLiteral("psolicitacao"))->setAsInteger(idSolicitacao);
    p->paramByName(QStringLiteral("pidviagem"))->setAsInteger(idViagem);
    p->open();
}

// ---- Linking --------------------------------------------------------------------------

VinculoDespesas::VinculoDespesas(TDM& dm, QObject* owner)
    : dm_(dm), q_(dm.NovaConsulta(QStringLiteral("qDespesasOrfas"), owner))
{
    // Applied changes of this query are written to prestcontas; the fields are declared here,
    // before any open, with id marked auto-incremented and read-only.
    q_->setUpdateTableName(QStringLiteral("prestcontas"));
    Field* id = q_->addField(QStringLiteral("id"), FieldType::Integer);
    id->autoInc = true;
    id->readOnly = true;
    q_->addField(QStringLiteral("idsolicitacao"), FieldType::Integer, 0, true);
    q_->addField(QStringLiteral("datadoc"), FieldType::Date, 0, true);
    q_->addField(QStringLiteral("numerodoc"), FieldType::Text, 20, true);
    q_->addField(QStringLiteral("tipodoc"), FieldType::Text, 5, true);
    q_->addField(QStringLiteral("razaosocial"), FieldType::Text, 100, true);
    q_->addField(QStringLiteral("barras"), FieldType::Text, 44);
    q_->addField(QStringLiteral("valordoc"), FieldType::Float, 0, true)->currency = true;
    q_->addField(QStringLiteral("idviagem"), FieldType::Integer, 0, true);
}

// The mode is remembered for processa. Vincular lists the advance's documents whose idviagem
// differs from the current trip, and Desvincular those on it. Both keys come from the current row
// of dm.qViagem, so that row must be the trip in view.
void VinculoDespesas::carrega(Modo modo)
{
    modo_ = modo;
    q_->close();
    q_->setSql(
        modo == Modo::Vincular
            ? QStringLiteral("Select * From prestcontas where idviagem <> :pidviagem and idsolicitacao = :psolicitacao")
            : QStringLiteral(
                  "Select * From prestcontas where idviagem = :pidviagem and idsolicitacao = :psolicitacao"));
    q_->paramByName(QStringLiteral("pidviagem"))
        ->setAsInteger(dm_.qViagem->fieldByName(QStringLiteral("id"))->asLargeInt());
    q_->paramByName(QStringLiteral("psolicitacao"))
        ->setAsInteger(dm_.qViagem->fieldByName(QStringLiteral("idsolicitacao"))->asLargeInt());
    q_->open();
}

bool VinculoDespesas::processa(QList<int> linhas)
{
    if (linhas.isEmpty())
        return false;
    const qint64 viagem = dm_.qViagem->fieldByName(QStringLiteral("id"))->asLargeInt();
    // A document is linked only to a trip that still exists (its row held until written).
    SaveCondition existe;
    existe.table = QStringLiteral("viagem");
    existe.where = {{QStringLiteral("id"), viagem}};
    existe.message = QStringLiteral("Esta viagem foi excluída por outro usuário agora há pouco: nenhum documento foi "
                                    "vinculado a ela. Feche a janela e abra a planilha de viagem de novo.");
    for (const int linha : linhas) {
        // Selected rows are 0-based while setRecNo counts from 1: row 0 is record 1.
        q_->setRecNo(linha + 1);
        q_->edit();
        // Linking writes the current trip's id, unlinking writes 0.
        q_->fieldByName(QStringLiteral("idviagem"))->setAsInteger(iif(modo_ == Modo::Vincular, viagem, qint64(0)));
        // Only a link carries the condition that the trip row still exists, attached to this row's
        // change just before it is posted.
        if (modo_ == Modo::Vincular)
            q_->guardNextChange({{}, {existe}});
        q_->post();
    }
    // All posted rows go to the server in one TDM::Grava, whose acceptance is the result.
    return dm_.Grava(q_, QStringLiteral("Registros vinculados!!")).aceita();
}

} // namespace viagens
