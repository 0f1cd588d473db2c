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

    // The save habit: applies the query's cached changes; on success shows `sucesso` in
    // the "Aviso" information box and refreshes the query; on a refusal shows "ERRO!! " and
    // the explained failure in the plain message box; when the answer never came,
    // AvisaResultadoIncerto. True on success.
    // An update or delete that found no row (another user changed or deleted it meanwhile)
    // is no success: the warning msgAlteradoPorOutroUsuario() instead, the query is read
    // again, and the answer is false.
    bool Gravar(ClientDataSet* query, const QString& sucesso = QStringLiteral("Registro gravado!!"));

    // What became of a save, and so what follows it: accepted; refused (the caller reads the
    // list again, so that it shows what the database holds); never sent (nothing was written:
    // the record stays as it was typed, in insert or edit, for another "Gravar", and the list
    // is not read); unknown (read again here, and the user told to check it). listaLida is
    // false when a re-read failed and left the query closed: the window shows that it cannot
    // read and reads again at its next action, and computes nothing from the closed list.
    enum class Desfecho { Aceita, Recusada, NaoEnviada, Incerta };
    struct Gravacao {
        Desfecho desfecho = Desfecho::Aceita;
        bool listaLida = true;
        bool aceita() const { return desfecho == Desfecho::Aceita; }
    };
    // The save habit of Gravar, with its outcome; a save never sent is reopened for editing.
    Gravacao Grava(ClientDataSet* query, const QString& sucesso = QStringLiteral("Registro gravado!!"));
    // The outcome of the latest applyUpdates() of the query that answered false.
    static Desfecho DesfechoDaFalha(const ClientDataSet* query);
    // A save that went out and whose answer never came (a time-out, a lost connection):
    // the data server may have written it. The query is read again, so that the screen
    // shows what the database holds and nothing cached is sent again by a second save, and
    // the user is told to check the list before saving again. A re-read that fails closes
    // the query and says so.
    static void AvisaResultadoIncerto(ClientDataSet* query, const QString& erro);
    // What a window shows after applyUpdates() answered false: AvisaResultadoIncerto when
    // the answer never came, otherwise MostraErro with the refusal.
    static void FalhaAoGravar(ClientDataSet* query, const QString& erro);
    // A failed save or read as the windows show it: "ERRO!! " and the failure explained in
    // Portuguese, in the plain message box.
    static void MostraErro(const QString& erro, const transport::Failure& falha = {});
    // After a successful apply: when some of its changes found no row, warns the user (with
    // the message of the condition that refused a change, when one did) and reads the query
    // again; true when it did so.
    static bool AvisaAlteradoPorOutroUsuario(ClientDataSet* query);
    static QString msgAlteradoPorOutroUsuario();

    // Closes every open query of the data module.
    void FecharConsultas();
    QList<ClientDataSet*> Consultas() const;

    // Handlers.
    void DataModuleCreate();
    void RESTDWDataBase1Connection(bool Sucess, const QString& Error);

signals:
    void conectadoChanged(bool conectado);

private:
    void defineFields();
    bool FConectado = false;
    transport::SqlConnection* conexao_ = &RESTDWDataBase1;
};

// The one instance, set by its constructor.
extern TDM* DM;
