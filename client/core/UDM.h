#pragma once
// The client data module: the settings reader, the one connection to the data server's
// pooler with its "connected" flag, and the shared queries of the client's tables and of
// the overdue view, each with its data source. Created first at start-up; opens nothing.
#include "ClientDataSet.h"
#include "ClientSettings.h"
#include "DataSetModel.h"
#include "PoolerConnection.h"

#include <QObject>

class TDM : public QObject {
    Q_OBJECT
public:
    // Builds the components and runs DataModuleCreate (reads the settings, connects nothing).
    explicit TDM(QObject* parent = nullptr);
    ~TDM() override;

    // Outcome of the latest exchange with the data server; false at creation.
    bool Conectado() const { return FConectado; }

    // Config.ini beside the executable; every window reads its settings through it.
    ConfigIni RegIni;
    // The connection of every shared query (and of the windows' private queries).
    transport::PoolerConnection RESTDWDataBase1;
    // Puts every query of the data module, and those NovaConsulta makes from now on, on
    // another connection (the core's unit tests answer from memory); nullptr goes back to
    // RESTDWDataBase1. The connection must outlive the queries' use of it.
    void usarConexao(transport::SqlConnection* conexao);

    ClientDataSet* qExecutor;
    ClientDataSet* qTomador;
    ClientDataSet* qOrgao;
    ClientDataSet* qFinalidade;
    ClientDataSet* qAdiantamento;
    ClientDataSet* qPrestContas;
    ClientDataSet* qProcesso;
    ClientDataSet* qViagem;
    ClientDataSet* qReturnIdPViagem;
    ClientDataSet* qVencidos;

    DataSource* dsExecutor;
    DataSource* dsTomador;
    DataSource* dsOrgao;
    DataSource* dsFinalidade;
    DataSource* dsAdiantamento;
    DataSource* dsPrestContas;
    DataSource* dsProcesso;
    DataSource* dsViagem;
    DataSource* dsVencidos;

    // A private query of a window on the data module's connection.
    ClientDataSet* NovaConsulta(const QString& name, QObject* owner);

    // What became of a save, and so what follows it: accepted; refused (the list was read
    // again here, so that it shows what the database holds, on the row by its key); never
    // sent (nothing was written: the record stays as it was typed, in insert or edit, for
    // another "Gravar", and the list is not read); unknown (read again here once the write's
    // fate is known, and the user told to check it). listaLida is false when a re-read failed
    // and left the query closed (the user was told): the window shows that it cannot read,
    // computes nothing from the closed list, and reads again at its next action.
    enum class Desfecho { Aceita, Recusada, NaoEnviada, Incerta };
    struct Gravacao {
        Desfecho desfecho = Desfecho::Aceita;
        bool listaLida = true;
        bool aceita() const { return desfecho == Desfecho::Aceita; }
    };
    // How the save was made: from a record panel the user typed into (once accepted the whole
    // list is read again; never sent, the record is reopened as typed), or by a button on the
    // row the window shows, with nothing typed (once accepted the window stays on the row it
    // wrote, which the list's filter may no longer hold; never sent, the row shows its values
    // as read again).
    enum class Forma { Digitada, PorBotao };
    // The one place that decides what follows every save: applies the query's cached changes,
    // reads the list again where the outcome calls for it, and only then tells the user: on
    // success `sucesso` (nothing when empty) in the "Aviso" information box; on a refusal by
    // the data server "ERRO!! " and the explained failure; on an update or delete that found
    // no row (another user changed or deleted it meanwhile) or a condition that did not hold,
    // the warning msgAlteradoPorOutroUsuario() or the condition's own message; when the answer
    // never came, falhas::resultadoIncerto. A list that could not be read is said to be so.
    // The windows act on the outcome answered and decide nothing of their own.
    Gravacao Grava(ClientDataSet* query, const QString& sucesso = QStringLiteral("Registro gravado!!"),
                   Forma forma = Forma::Digitada);
    // The same decision for a save made by a statement of its own (the insert of a trip, which
    // answers the new row's id), whose outcome, text and failure are given: the list is read
    // and the user told as Grava does. A record still inserting or editing in the list is left
    // as it is by a refusal, for another "Gravar".
    static Gravacao Conclui(ClientDataSet* lista, Desfecho desfecho, const QString& erro,
                            const transport::Failure& falha, const QString& sucesso, Forma forma = Forma::Digitada);
    // The outcome of the latest applyUpdates() of the query that answered false.
    static Desfecho DesfechoDaFalha(const ClientDataSet* query);
    // A failed save or read as the windows show it: "ERRO!! " and the failure explained in
    // Portuguese, in the plain message box.
    static void MostraErro(const QString& erro, const transport::Failure& falha = {});
    static QString msgAlteradoPorOutroUsuario();
    // The query read again (opened when a failed read closed it), on the row the user was on,
    // found by its key. Never throws: false, with the failure, when it could not be read (it
    // is closed then).
    static bool LeDeNovo(ClientDataSet* query, QString* erro = nullptr, transport::Failure* falha = nullptr);
    // What is said after a save when the list could not be read again: the list is closed,
    // what to do, and the technical detail.
    static QString msgListaNaoLida(const QString& erro, const transport::Failure& falha = {});
    // The registers every advance looks its names up in (departments, authorisers, persons,
    // purposes): each one that a failed read left closed is read again, so that no look-up
    // reads a closed list. True when all of them are open; otherwise the failure of the last
    // one that could not be read.
    bool LeCadastrosFechados(QString* erro = nullptr, transport::Failure* falha = nullptr);

    // Closes every open query of the data module.
    void FecharConsultas();
    QList<ClientDataSet*> Consultas() const;

    // Handlers.
    void DataModuleCreate();
    void RESTDWDataBase1Connection(bool Sucess, const QString& Error);

signals:
    void conectadoChanged(bool conectado);
    // The one place that decides read `lista` again after a save and is about to tell the
    // user: a window shows what it computes from the list now, so that no box stands over
    // figures of before.
    void listaRelida(ClientDataSet* lista);

private:
    void defineFields();
    bool FConectado = false;
    transport::SqlConnection* conexao_ = &RESTDWDataBase1;
};

// The one instance, set by its constructor.
extern TDM* DM;
