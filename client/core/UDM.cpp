/*
 * Builds the client's data module and decides what follows every save. The constructor creates
 * each shared query as a child of the module and puts it on the pooler connection. defineFields
 * then gives each query its SQL, update table and fields, each query gets a data source, and the
 * connection event is wired before DataModuleCreate reads the server settings from Config.ini. A
 * save goes through Grava, which applies the cached changes and sorts the result into one of four
 * outcomes. It hands that outcome to Conclui, which reads the list again through LeDeNovo where
 * the outcome calls for it, and only then shows a message. usarConexao moves the module's child
 * queries from the current connection to another.
 */
#include "UDM.h"

#include "Dialogs.h"
#include "Falhas.h"
#include "uFuncoes.h"

// Null until the first TDM is built; a later instance never replaces it, and only the instance it
// points to clears it.
TDM* DM = nullptr;

namespace {

// Set only on qExecutor's cpf field; qTomador's cpf field has the same width of 11 and gets no
// mask.
const QString kCpfMask = QStringLiteral("000\\.000\\.000\\-00;0;_");
// Shared by the solicitacao field of qAdiantamento and of qVencidos, so both lists show the
// request number the same way.
const QString kSolicitacaoFormat = QStringLiteral("0###/######");

// The database assigns it; the client never writes it.
Field* autoIncField(ClientDataSet* q, const QString& name)
{
    Field* f = q->addField(name, FieldType::Integer);
    f->autoInc = true;
    f->readOnly = true;
    // The field is returned so that callers can chain "->key = true"; qViagem and qReturnIdPViagem
    // take the id without that mark.
    return f;
}

// The column set shared by authorisers and responsible persons, in the order of the Select lists
// in defineFields.
void personFields(ClientDataSet* q)
{
    autoIncField(q, QStringLiteral("id"))->key = true;
    q->addField(QStringLiteral("re"), FieldType::Integer, 0, true);
    q->addField(QStringLiteral("nome"), FieldType::Text, 200, true);
    q->addField(QStringLiteral("rg"), FieldType::Text, 20);
    q->addField(QStringLiteral("cpf"), FieldType::Text, 11, true);
    q->addField(QStringLiteral("funcao"), FieldType::Text, 200, true);
    q->addField(QStringLiteral("ativo"), FieldType::Text, 1, true);
}

} // namespace

TDM::TDM(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DM"));
    // Each query is parented to the module, so Qt deletes it with the module and findChildren in
    // usarConexao finds it.
    auto query = [this](const char* name) { return new ClientDataSet(QString::fromLatin1(name), this); };
    qExecutor = query("qExecutor");
    qTomador = query("qTomador");
    qOrgao = query("qOrgao");
    qFinalidade = query("qFinalidade");
    qAdiantamento = query("qAdiantamento");
    qPrestContas = query("qPrestContas");
    qProcesso = query("qProcesso");
    qViagem = query("qViagem");
    qReturnIdPViagem = query("qReturnIdPViagem");
    qVencidos = query("qVencidos");
    // All ten shared queries start on RESTDWDataBase1, the same connection conexao_ starts on, so
    // usarConexao can move them all later.
    for (ClientDataSet* q : Consultas())
        q->setConnection(&RESTDWDataBase1);
    // Must run after every query exists: the lookup fields of qAdiantamento and qVencidos point at
    // qTomador, qExecutor, qOrgao and qFinalidade.
    defineFields();

    // Only the trips and the overdue list let their controls start an edit by typing.
    dsExecutor = new DataSource(qExecutor, false, this);
    dsTomador = new DataSource(qTomador, false, this);
    dsOrgao = new DataSource(qOrgao, false, this);
    dsFinalidade = new DataSource(qFinalidade, false, this);
    dsAdiantamento = new DataSource(qAdiantamento, false, this);
    dsPrestContas = new DataSource(qPrestContas, false, this);
    dsProcesso = new DataSource(qProcesso, false, this);
    dsViagem = new DataSource(qViagem, true, this);
    dsVencidos = new DataSource(qVencidos, true, this);

    RESTDWDataBase1.setPoolerName(wire::kPoolerName);
    // 10000 ms, so a read left unanswered fails after ten seconds.
    RESTDWDataBase1.setReadTimeoutMs(10000);
    // The error text is converted to a QString, and the handler keeps only the success flag.
    RESTDWDataBase1.setConnectionEvent([this](bool success, const std::string& error) {
        RESTDWDataBase1Connection(success, QString::fromStdString(error));
    });

    if (!DM)
        DM = this;
    // Runs last, so the settings it reads go onto a connection whose pooler, timeout and event are
    // already set.
    DataModuleCreate();
}

TDM::~TDM()
{
    // Cleared first because the callback captures this, and the connection member outlives the
    // body of this destructor.
    RESTDWDataBase1.setConnectionEvent({});
    if (DM == this)
        DM = nullptr;
}

void TDM::defineFields()
{
    // Authorisers.
    qExecutor->setSql(QStringLiteral("Select id, re, nome, rg, cpf, funcao, ativo From executor order by nome"));
    qExecutor->setUpdateTableName(QStringLiteral("executor"));
    personFields(qExecutor);
    qExecutor->fieldByName(QStringLiteral("cpf"))->editMask = kCpfMask;

    // Responsible persons.
    qTomador->setSql(QStringLiteral("Select id, re, nome, rg, cpf, funcao, ativo From tomador order by nome"));
    qTomador->setUpdateTableName(QStringLiteral("tomador"));
    personFields(qTomador);
    // Column widths for the grid of responsible persons; all other fields keep their defaults.
    for (const auto& [name, width] :
         {std::pair{"id", 10}, {"nome", 35}, {"rg", 20}, {"cpf", 11}, {"funcao", 24}, {"ativo", 3}})
        qTomador->fieldByName(QString::fromLatin1(name))->displayWidth = width;

    // Departments: the number is typed by the user.
    qOrgao->setSql(QStringLiteral("Select id, orgao From orgao"));
    qOrgao->setUpdateTableName(QStringLiteral("orgao"));
    qOrgao->addField(QStringLiteral("id"), FieldType::Integer, 0, true)->key = true;
    qOrgao->addField(QStringLiteral("orgao"), FieldType::Text, 150, true);

    // Advance types.
    qFinalidade->setSql(
        QStringLiteral("Select id, tipo, elemento, lei, materiais, prazo, ativo, planilha From finalidade"));
    qFinalidade->setUpdateTableName(QStringLiteral("finalidade"));
    autoIncField(qFinalidade, QStringLiteral("id"))->key = true;
    qFinalidade->addField(QStringLiteral("tipo"), FieldType::Text, 150, true);
    qFinalidade->addField(QStringLiteral("elemento"), FieldType::Text, 15, true);
    qFinalidade->addField(QStringLiteral("lei"), FieldType::Memo, 0, true);
    qFinalidade->addField(QStringLiteral("materiais"), FieldType::Memo, 0, true);
    qFinalidade->addField(QStringLiteral("prazo"), FieldType::Integer, 0, true);
    qFinalidade->addField(QStringLiteral("ativo"), FieldType::Text, 1, true);
    qFinalidade->addField(QStringLiteral("planilha"), FieldType::Text, 1, true);

    // Advances; the advances window replaces the SQL before every opening.
    qAdiantamento->setSql(QStringLiteral("Select * From adiantamento where status = 'A'"));
    qAdiantamento->setUpdateTableName(QStringLiteral("adiantamento"));
    {
        // The request number is the advance's key and is shown through kSolicitacaoFormat.
        Field* f = qAdiantamento->addField(QStringLiteral("solicitacao"), FieldType::Integer, 0, true);
        f->key = true;
        f->displayFormat = kSolicitacaoFormat;
        qAdiantamento->addField(QStringLiteral("empenho"), FieldType::Integer, 0, true)->displayFormat =
            QStringLiteral("000000");
        qAdiantamento->addField(QStringLiteral("processo"), FieldType::Integer, 0, true)->displayFormat =
            QStringLiteral("00000");
        for (const char* name : {"idorgao", "idexecutor", "idtomador", "idfinalidade"})
            qAdiantamento->addField(QString::fromLatin1(name), FieldType::Integer, 0, true);
        for (const char* name : {"abertura", "retirada", "fechar_em", "fechamento", "datadev"})
            qAdiantamento->addField(QString::fromLatin1(name), FieldType::Date);
        qAdiantamento->addField(QStringLiteral("anulado"), FieldType::Text, 1, true);
        qAdiantamento->addField(QStringLiteral("status"), FieldType::Text, 1, true);
        qAdiantamento->addField(QStringLiteral("ano"), FieldType::Integer);
        qAdiantamento->addField(QStringLiteral("op"), FieldType::Text, 10);
        qAdiantamento->addField(QStringLiteral("devolucao"), FieldType::Float, 0, true)->displayFormat =
            QStringLiteral(",0.00");
        qAdiantamento->addField(QStringLiteral("valor"), FieldType::Float, 0, true)->displayFormat =
            QStringLiteral(",0.00");
        qAdiantamento->addField(QStringLiteral("web"), FieldType::Integer, 0, true);

        const QString re = QStringLiteral("re"), id = QStringLiteral("id");
        const QString idtomador = QStringLiteral("idtomador"), idexecutor = QStringLiteral("idexecutor");
        const QString idfinalidade = QStringLiteral("idfinalidade");
        // The person look-ups pass re as the matching field of qTomador and qExecutor, while
        // finalidade and orgao pass id, so idtomador and idexecutor are matched against a person's
        // re.
        qAdiantamento->addLookupField(QStringLiteral("tomador"), FieldType::Text, 100, qTomador, re, idtomador,
                                      QStringLiteral("nome"));
        qAdiantamento->addLookupField(QStringLiteral("finalidade"), FieldType::Text, 100, qFinalidade, id, idfinalidade,
                                      QStringLiteral("tipo"));
        qAdiantamento->addLookupField(QStringLiteral("orgao"), FieldType::Text, 100, qOrgao, id,
                                      QStringLiteral("idorgao"), QStringLiteral("orgao"));
        qAdiantamento->addLookupField(QStringLiteral("executor"), FieldType::Text, 80, qExecutor, re, idexecutor,
                                      QStringLiteral("nome"));
        qAdiantamento->addLookupField(QStringLiteral("cargo"), FieldType::Text, 50, qTomador, re, idtomador,
                                      QStringLiteral("funcao"));
        qAdiantamento->addLookupField(QStringLiteral("planilha"), FieldType::Text, 1, qFinalidade, id, idfinalidade,
                                      QStringLiteral("planilha"));
        qAdiantamento->addLookupField(QStringLiteral("prazo"), FieldType::Integer, 0, qFinalidade, id, idfinalidade,
                                      QStringLiteral("prazo"));
        qAdiantamento->addLookupField(QStringLiteral("lei"), FieldType::Text, 255, qFinalidade, id, idfinalidade,
                                      QStringLiteral("lei"));
        qAdiantamento->addLookupField(QStringLiteral("materiais"), FieldType::Text, 255, qFinalidade, id, idfinalidade,
                                      QStringLiteral("materiais"));
        // refunc and reord return the matched re itself and show it as five digits, e.g. 42 as
        // 00042.
        qAdiantamento->addLookupField(QStringLiteral("refunc"), FieldType::Integer, 0, qTomador, re, idtomador, re)
            ->displayFormat = QStringLiteral("00000");
        qAdiantamento->addLookupField(QStringLiteral("reord"), FieldType::Integer, 0, qExecutor, re, idexecutor, re)
            ->displayFormat = QStringLiteral("00000");
    }

    // Expense documents; the windows replace the SQL before opening.
    qPrestContas->setSql(QStringLiteral("Select * From prestcontas"));
    qPrestContas->setUpdateTableName(QStringLiteral("prestcontas"));
    autoIncField(qPrestContas, QStringLiteral("id"))->key = true;
    qPrestContas->addField(QStringLiteral("idsolicitacao"), FieldType::Integer, 0, true);
    qPrestContas->addField(QStringLiteral("datadoc"), FieldType::Date, 0, true);
    qPrestContas->addField(QStringLiteral("numerodoc"), FieldType::Text, 20, true);
    qPrestContas->addField(QStringLiteral("tipodoc"), FieldType::Text, 5, true);
    qPrestContas->addField(QStringLiteral("razaosocial"), FieldType::Text, 100, true);
    qPrestContas->addField(QStringLiteral("barras"), FieldType::Text, 44);
    qPrestContas->addField(QStringLiteral("valordoc"), FieldType::Float, 0, true)->currency = true;
    qPrestContas->addField(QStringLiteral("idviagem"), FieldType::Integer, 0, true);
    qPrestContas->addField(QStringLiteral("valorissqn"), FieldType::Float, 0, true);
    // Named aggregates over valordoc and valorissqn, read by name elsewhere.
    qPrestContas->addAggregate(QStringLiteral("Soma"), QStringLiteral("SUM(valordoc)"));
    qPrestContas->addAggregate(QStringLiteral("SomaIss"), QStringLiteral("SUM(valorissqn)"));

    // Process numbering, one row per year; pano is declared as text.
    qProcesso->setSql(QStringLiteral("Select * From processo where ano = :pano;"));
    qProcesso->setUpdateTableName(QStringLiteral("processo"));
    autoIncField(qProcesso, QStringLiteral("id"))->key = true;
    qProcesso->addField(QStringLiteral("ano"), FieldType::Integer, 0, true);
    qProcesso->addField(QStringLiteral("sequencia"), FieldType::Integer, 0, true);

    // Trips: no key mark; the server's primary key finds changed and deleted rows.
    qViagem->setSql(QStringLiteral("Select id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, "
                                   "motorista, participantes, obs From viagem where idsolicitacao= :pidsolicitacao;"));
    qViagem->setUpdateTableName(QStringLiteral("viagem"));
    autoIncField(qViagem, QStringLiteral("id"));
    qViagem->addField(QStringLiteral("idsolicitacao"), FieldType::Integer, 0, true);
    qViagem->addField(QStringLiteral("dtsaida"), FieldType::Date, 0, true);
    qViagem->addField(QStringLiteral("dtchegada"), FieldType::Date, 0, true);
    qViagem->addField(QStringLiteral("cidades"), FieldType::Text, 200, true);
    qViagem->addField(QStringLiteral("local"), FieldType::Memo, 0, true);
    qViagem->addField(QStringLiteral("veiculo"), FieldType::Text, 100, true);
    qViagem->addField(QStringLiteral("motivo"), FieldType::Memo, 0, true);
    qViagem->addField(QStringLiteral("motorista"), FieldType::Text, 50);
    qViagem->addField(QStringLiteral("participantes"), FieldType::Memo, 0, true);
    qViagem->addField(QStringLiteral("obs"), FieldType::Memo);

    // The highest trip number, read right after a trip was inserted.
    qReturnIdPViagem->setSql(QStringLiteral("SELECT id FROM viagem WHERE id = (SELECT MAX( id ) FROM viagem)"));
    // The query has no update table, so it only reads.
    autoIncField(qReturnIdPViagem, QStringLiteral("id"));

    // Advances overdue or about to fall due.
    qVencidos->setSql(QStringLiteral("select * from viewAviso"));
    qVencidos->addField(QStringLiteral("solicitacao"), FieldType::Integer, 0, true)->displayFormat = kSolicitacaoFormat;
    qVencidos->addField(QStringLiteral("idtomador"), FieldType::Integer, 0, true);
    qVencidos->addField(QStringLiteral("idfinalidade"), FieldType::Integer, 0, true);
    qVencidos->addField(QStringLiteral("fechar_em"), FieldType::Date);
    qVencidos->addLookupField(QStringLiteral("tomador"), FieldType::Text, 80, qTomador, QStringLiteral("re"),
                              QStringLiteral("idtomador"), QStringLiteral("nome"));
    qVencidos->addLookupField(QStringLiteral("finalidade"), FieldType::Text, 80, qFinalidade, QStringLiteral("id"),
                              QStringLiteral("idfinalidade"), QStringLiteral("tipo"));
}

void TDM::DataModuleCreate()
{
    try {
        RegIni.setPath(programFolder() + QStringLiteral("Config.ini"));
        // An empty ip is the default when the key is missing.
        const QString ip = RegIni.ReadString(QStringLiteral("servidor"), QStringLiteral("ip"), QString());
        const QString portText =
            RegIni.ReadString(QStringLiteral("servidor"), QStringLiteral("port"), QStringLiteral("8082"));
        bool ok = false;
        // Spaces are trimmed and base 10 is used, so " 8082 " gives 8082, while "80a" fails and
        // throws, landing in the catch below.
        const int port = portText.trimmed().toInt(&ok, 10);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(portText).toStdString());
        // Password and user are each passed through Crypt with "D" before they reach the
        // connection.
        const QString pass =
            Crypt(QStringLiteral("D"), RegIni.ReadString(QStringLiteral("servidor"), QStringLiteral("pass")));
        const QString user =
            Crypt(QStringLiteral("D"), RegIni.ReadString(QStringLiteral("servidor"), QStringLiteral("user")));
        // Only a complete set reaches the connection.
        RESTDWDataBase1.setHost(ip.toStdString());
        RESTDWDataBase1.setPort(port);
        RESTDWDataBase1.setPassword(pass.toStdString());
        RESTDWDataBase1.setUser(user.toStdString());
    } catch (const std::exception&) {
        Dialogs::Erro(QStringLiteral("ERRO na Conexão!!! ") + QLatin1Char('\n') +
                      QStringLiteral("Verifique no menu configurações o caminho correto do banco de dados."));
    }
}

// Error is ignored; only the success flag matters here.
void TDM::RESTDWDataBase1Connection(bool Sucess, const QString& Error)
{
    Q_UNUSED(Error);
    // The signal fires only on a change, so two failed exchanges in a row emit once and a repeated
    // success emits nothing.
    const bool changed = FConectado != Sucess;
    FConectado = Sucess;
    if (changed)
        emit conectadoChanged(Sucess);
}

// Exactly the ten shared queries; queries made by NovaConsulta are not in this list, so
// FecharConsultas leaves them open.
QList<ClientDataSet*> TDM::Consultas() const
{
    return {qExecutor,    qTomador,  qOrgao,  qFinalidade,      qAdiantamento,
            qPrestContas, qProcesso, qViagem, qReturnIdPViagem, qVencidos};
}

ClientDataSet* TDM::NovaConsulta(const QString& name, QObject* owner)
{
    // With no owner the query belongs to the module, so usarConexao will find it later.
    auto* q = new ClientDataSet(name, owner ? owner : this);
    // It uses conexao_, so after usarConexao every new query follows the replacement connection.
    q->setConnection(conexao_);
    return q;
}

void TDM::usarConexao(transport::SqlConnection* conexao)
{
    transport::SqlConnection* anterior = conexao_;
    // nullptr goes back to the pooler connection.
    conexao_ = conexao ? conexao : &RESTDWDataBase1;
    // Only child queries still on the previous connection move; a query placed on some other
    // connection stays, and a query owned by a window outside the module's tree is not found.
    for (ClientDataSet* q : findChildren<ClientDataSet*>())
        if (q->connection() == anterior)
            q->setConnection(conexao_);
}

void TDM::FecharConsultas()
{
    for (ClientDataSet* q : Consultas())
        if (q->active())
            q->close();
}

TDM::Desfecho TDM::DesfechoDaFalha(const ClientDataSet* query)
{
    // Refused, and any outcome not listed, falls through to Recusada.
    switch (query->lastApplyFailure().outcome) {
    case transport::Outcome::NotSent:
        return Desfecho::NaoEnviada;
    case transport::Outcome::Unknown:
        return Desfecho::Incerta;
    case transport::Outcome::Refused:
        break;
    }
    return Desfecho::Recusada;
}

TDM::Gravacao TDM::Grava(ClientDataSet* query, const QString& sucesso, Forma forma)
{
    QString erro;
    // A false return means the batch itself failed; the query's last failure decides whether it
    // was never sent, uncertain or refused.
    if (!query->applyUpdates(erro))
        return Conclui(query, DesfechoDaFalha(query), erro, query->lastApplyFailure(), sucesso, forma);
    // The server wrote the rest of the batch; a change that found no row, or whose condition
    // did not hold, was refused.
    return Conclui(query, query->unmatchedChangeCount() > 0 ? Desfecho::Recusada : Desfecho::Aceita, QString(), {},
                   sucesso, forma);
}

TDM::Gravacao TDM::Conclui(ClientDataSet* lista, Desfecho desfecho, const QString& erro,
                           const transport::Failure& falha, const QString& sucesso, Forma forma)
{
    Gravacao g;
    g.desfecho = desfecho;
    QString erroLeitura;
    transport::Failure falhaLeitura;
    // Read first, told after: nothing the user reads describes a list still to be read.
    auto releia = [&] {
        g.listaLida = LeDeNovo(lista, &erroLeitura, &falhaLeitura);
        if (g.listaLida && DM)
            emit DM->listaRelida(lista);
    };
    // The data server's refusal explained, and the list's state when it could not be read.
    auto mostraRecusa = [&] {
        Dialogs::Mensagem(QStringLiteral("ERRO!! ") + falhas::explica(erro, falha) +
                          (g.listaLida ? QString() : QLatin1Char('\n') + msgListaNaoLida(erroLeitura, falhaLeitura)));
    };
    // A save made by a statement of its own leaves its record inserting or editing until it
    // is accepted.
    const bool digitando =
        lista->state() == ClientDataSet::State::Insert || lista->state() == ClientDataSet::State::Edit;
    switch (desfecho) {
    case Desfecho::Aceita:
        // Only a typed save reads the list again when accepted; a button save leaves the window on
        // the row it wrote.
        if (forma == Forma::Digitada)
            releia();
        if (!sucesso.isEmpty())
            Dialogs::Aviso(sucesso, Dialogs::Icon::Information);
        // listaLida stays true when no re-read was attempted, so this message appears only after a
        // failed re-read.
        if (!g.listaLida)
            Dialogs::Mensagem(msgListaNaoLida(erroLeitura, falhaLeitura));
        break;
    case Desfecho::Recusada: {
        // A record still inserting or editing is kept as typed, so it is not overwritten by a
        // read.
        if (!digitando)
            releia();
        // A non-empty error means the server refused the batch; an empty one comes from Grava's
        // path of changes that found no row.
        if (!erro.isEmpty()) {
            mostraRecusa();
            break;
        }
        // A change another user's change or delete kept from being written; a change refused by
        // one of its conditions says why.
        const QList<SaveCondition>& condicoes = lista->unmetConditions();
        // The first unmet condition's message wins; with no conditions, or a blank message, the
        // generic text about another user is used.
        const QString motivo = condicoes.isEmpty() || condicoes.first().message.isEmpty()
                                   ? msgAlteradoPorOutroUsuario() + QStringLiteral(". Nada foi gravado.")
                                   : condicoes.first().message;
        Dialogs::Aviso(motivo + QLatin1Char('\n') +
                       (g.listaLida ? QStringLiteral("A tela mostra agora o que está gravado; confira e, se preciso, "
                                                     "lance de novo.")
                                    : msgListaNaoLida(erroLeitura, falhaLeitura)));
        break;
    }
    case Desfecho::NaoEnviada:
        // Nothing was written and the list is not read: what was typed stays, for another
        // "Gravar"; a button's change is undone. A delete never sent brings its row back by
        // reading the list.
        if (!digitando) {
            // When reopenUnsent reports false the list is read instead; when it reports true, a
            // button's change is cancelled and a typed record stays.
            if (!lista->reopenUnsent())
                releia();
            else if (forma == Forma::PorBotao)
                lista->cancel();
        }
        mostraRecusa();
        break;
    case Desfecho::Incerta:
        // The apply asked what became of the write before answering: the list read now shows
        // it, or the message says that its fate could not be known.
        if (lista->active())
            releia();
        else
            g.listaLida = false;
        Dialogs::Aviso(falhas::resultadoIncerto(erro, falha, g.listaLida));
        // erroLeitura is filled only when the read above failed, and it is shown after the
        // uncertain-result warning.
        if (!erroLeitura.isEmpty())
            MostraErro(erroLeitura, falhaLeitura);
        break;
    }
    return g;
}

QString TDM::msgAlteradoPorOutroUsuario()
{
    return QStringLiteral("O registro foi alterado ou excluído por outro usuário");
}

QString TDM::msgListaNaoLida(const QString& erro, const transport::Failure& falha)
{
    // The fixed instructions come first, then the explained failure on the following line.
    return QStringLiteral("A lista não pôde ser lida de novo do servidor de dados e ficou fechada. Verifique a conexão "
                          "com o servidor e clique em qualquer botão da janela (ou abra a janela de novo) para ler a "
                          "lista outra vez.\n") +
           falhas::explica(erro, falha);
}

bool TDM::LeDeNovo(ClientDataSet* query, QString* erro, transport::Failure* falha)
{
    try {
        // An open query is refreshed in place, and a closed one is opened.
        if (query->active())
            query->refresh();
        else
            query->open();
    } catch (const std::exception& e) {
        // A failed read always leaves the query closed, which is the state callers test for
        // through listaLida.
        if (query->active())
            query->close();
        if (erro)
            *erro = QString::fromUtf8(e.what());
        // The structured failure is copied only when the exception is a DataSetError and the
        // caller passed somewhere to put it.
        if (const auto* d = dynamic_cast<const DataSetError*>(&e); d && falha)
            *falha = d->failure();
        return false;
    }
    // open() can return without throwing and still leave the query inactive; the connection's last
    // error explains why, or a default text is used.
    if (!query->active()) {
        // Not connected: the read never left.
        const transport::SqlConnection* c = query->connection();
        if (erro)
            *erro = c && !c->lastError().empty() ? QString::fromStdString(c->lastError())
                                                 : QStringLiteral("o servidor de dados não respondeu");
        if (falha && c)
            *falha = c->lastFailure();
    }
    return query->active();
}

bool TDM::LeCadastrosFechados(QString* erro, transport::Failure* falha)
{
    bool todas = true;
    // Already open lists are skipped.
    for (ClientDataSet* q : {qOrgao, qExecutor, qTomador, qFinalidade})
        if (!q->active())
            todas = LeDeNovo(q, erro, falha) && todas;
    return todas;
}

void TDM::MostraErro(const QString& erro, const transport::Failure& falha)
{
    // Uses the same "ERRO!! " prefix and explanation as a refused save in Conclui.
    Dialogs::Mensagem(QStringLiteral("ERRO!! ") + falhas::explica(erro, falha));
}
