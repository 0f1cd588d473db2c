#pragma once
// The CSV export of an advance's trips and of each trip's expense documents: the files'
// names, header lines and fields, the Windows-1252 text, and writing each file under a
// temporary name that becomes the real one only once the whole file is written.
#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

class TDM;

namespace exportcsv {

// A file that could not be written; what() is the Portuguese text for the user.
class ErroCsv : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Arquivos/CSV/" beside the executable.
QString pastaCsv();

// "P-123-24.csv": Empenho and characters 3 and 4 of Ano.
QString nomeArquivoViagens(const QString& empenho, const QString& ano);
// "D45-123-24.csv".
QString nomeArquivoDespesas(int idViagem, const QString& empenho, const QString& ano);

inline const char* const kCabecalhoViagens =
    "pla_empenho;pla_ida;pla_volta;pla_cidade;pla_locais;pla_motivo;pla_participantes;pla_valor";
inline const char* const kCabecalhoDespesas = "des_data;des_tipo;des_numero;des_descricao;des_chave;des_valor";

// An amount as the files write it: rounded to centavos, then the shortest decimal text
// of up to 15 significant digits, "." as decimal point (150, 12.5, -3.25). The rounding
// keeps the noise of binary fractions out of sums: 0,10 + 0,20 - 0,30 is 0, not
// 5.55111512312578e-17, and 20.000 times 0,01 is 200, not 199.999999999963.
QString numero(double valor);
// A date as "yyyy-mm-dd"; an invalid date as "".
QString data(const QDate& d);
// A text field made safe for the line structure: ";" becomes "," and each line break
// (CR LF, CR or LF) one blank. Well-formed text is left as it is.
QString campo(const QString& texto);
// The document type as the files name it: "SAT-e" "SAT", "NF-e" "NFe", "CF-e" "CFe".
QString tipoDocumento(const QString& tipodoc);

struct Viagem {
    int id = 0;
    QDate dtsaida, dtchegada;
    QString cidades, local, motivo, participantes;
};
struct Despesa {
    QDate datadoc;
    QString tipodoc, numerodoc, razaosocial, barras;
    double valordoc = 0;
};

// One line of each file, without the line end. valorViagem empty: "0.00".
QString linhaViagem(const QString& empenho, const QString& ano, const Viagem& v, const QString& valorViagem);
QString linhaDespesa(const Despesa& d);

// Text in Windows-1252; a character the code page cannot hold becomes "?".
QByteArray paraWindows1252(const QString& texto);

// Lines joined with CR LF after each, in Windows-1252.
QByteArray conteudo(const QStringList& linhas);

// Writes the whole file or nothing: the bytes go to a temporary file in the same folder,
// which replaces the target only once complete. ErroCsv says what failed and what to do.
void gravaArquivo(const QString& caminho, const QByteArray& bytes);

// The export of the selected trips (rows of DM.qViagem, 0-based, in the data set's order)
// into pasta: one expenses file per trip with documents, then the trips file. progresso
// is called before each document line (done, total). Answers the files written.
// DM.qViagem ends on the last selected trip and DM.qPrestContas holds its documents.
QStringList exporta(TDM& dm, QList<int> linhas, const QString& empenho, const QString& ano, const QString& pasta,
                    const std::function<void(int, int)>& progresso = {});

// Opens DM.qPrestContas with the documents of the current trip of DM.qViagem.
void abreDespesasDaViagem(TDM& dm);

} // namespace exportcsv
