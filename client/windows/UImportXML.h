#pragma once
// The exchange-import window "Importação de Arquivos": lists, fetches and deletes exchange
// files in the FTP exchange folder, or reads a file chosen on the local disk, and adds
// their documents and trips to the database (rules: intercambio::TImportacao). Opened
// modally by the advances window's "XML" button.
#include "FtpClient.h"
#include "Intercambio.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TfrmImportXML : public QDialog {
    Q_OBJECT
public:
    explicit TfrmImportXML(QWidget* parent = nullptr);
    ~TfrmImportXML() override;

    // The file chooser of "..."; tests replace it (an empty function puts the dialog back).
    // Given the folder to start in, answers the chosen path or "" on a cancel.
    using Escolha = std::function<QString(QWidget* parent, const QString& pasta)>;
    static void setEscolhaArquivo(Escolha escolha);

    std::unique_ptr<FtpClient> IdFTP;

    // Handlers.
    void FormCreate();
    void btnConectClick();
    void listarArquivos();
    void btnDisconectClick();
    void btnProcessarFTPClick();
    void btnDelClick();
    void Button1Click();
    void btnProcessarDirClick();
    void gravaPrestContas(const QString& arquivo);
    void gravaPlanilhaViagem(const QString& arquivo);
    void IdFTPStatus(FtpClient::Status status);
    void IdFTPWork(qint64 bytes);
    void IdFTPWorkEnd();
    void Button3Click();
    void FormClose();

    // Controls.
    QLineEdit* edtArquivoXML = nullptr;
    QPushButton* Button1 = nullptr;         // "..."
    QPushButton* btnProcessarDir = nullptr; // "Processar" (local)
    QListWidget* lstArquivos = nullptr;
    QPushButton* btnConect = nullptr;       // "Conectar e Listar"
    QPushButton* btnDisconect = nullptr;    // "Desconectar"
    QPushButton* btnProcessarFTP = nullptr; // "Processar" (FTP)
    QPushButton* btnDel = nullptr;          // "X"
    QLabel* lblMensagem = nullptr;
    QPushButton* Button3 = nullptr; // "Sair"

    QString pathArquivos() const { return path_arquivos; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString nomeSelecionado() const;
    void semEscolha();

    QString path_arquivos;
    QString escolhido_; // the file dialog's name, kept across a cancel
    intercambio::TImportacao importacao_;
};

// Registers the exchange module's hooks in the advances window: "Exportar Dados", the
// export of a level "2" closing, and the "XML" button's import window.
void RegistrarIntercambio();
