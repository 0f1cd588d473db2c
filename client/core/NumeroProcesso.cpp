#include "NumeroProcesso.h"

#include "Falhas.h"
#include "PoolerConnection.h"

#include <QRandomGenerator>

#include <chrono>
#include <thread>

namespace NumeroProcesso {
namespace {

// The increment and its answer in one statement, on the year's first row (older databases
// may hold more than one row of a year). No row: the answer is empty or null.
const char* const kIncrementa = "UPDATE processo SET sequencia = sequencia + 1 "
                                "WHERE id = (SELECT MIN(id) FROM processo WHERE ano = :pano) RETURNING sequencia";
// The year's counter row, created with the number 1 only while the year has none. SQLite
// runs the statement under its write lock; on Firebird the unique key on `ano` refuses
// the second of two concurrent inserts (schema in db/).
const char* const kCriaAno = "INSERT INTO processo (ano, sequencia) SELECT CAST(:pano AS INTEGER), 1 "
                             "FROM (SELECT COUNT(*) AS n FROM processo WHERE ano = :pano) t WHERE t.n = 0";

constexpr int kTentativas = 60;

std::vector<wire::Param> parametros(int ano)
{
    return {wire::Param{"pano", wire::FieldType::Integer, std::to_string(ano)}};
}

// The number the increment answered, or 0 when the year has no row.
qint64 numeroDe(const wire::DataSet& d)
{
    if (d.rows.empty() || d.rows.front().empty())
        return 0;
    const wire::Value& v = d.rows.front().front();
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto* f = std::get_if<double>(&v))
        return static_cast<qint64>(*f);
    if (const auto* s = std::get_if<std::string>(&v))
        return QString::fromStdString(*s).toLongLong();
    return 0;
}

} // namespace

void espera(int tentativa)
{
    // Spread the retries of colliding workstations apart.
    const int ms = std::min(2 + 3 * tentativa, 60) + int(QRandomGenerator::global()->bounded(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QString mensagemFalha(const ErroNumeroProcesso& e)
{
    if (!e.failure().unknown())
        return falhas::explica(e);
    return QStringLiteral("O servidor de dados não confirmou o número de processo sorteado: pode ser que o número "
                          "tenha sido usado, e então ele fica sem adiantamento. Tente gravar de novo; o próximo "
                          "número livre será sorteado.\nDetalhe técnico: ") +
           QString::fromUtf8(e.what());
}

bool colisao(const QString& erro)
{
    static const char* const marcas[] = {"update conflicts with concurrent update",
                                         "deadlock",
                                         "lock conflict",
                                         "violation of primary or unique key",
                                         "database is locked",
                                         "database table is locked",
                                         "unique constraint failed"};
    for (const char* m : marcas)
        if (erro.contains(QLatin1String(m), Qt::CaseInsensitive))
            return true;
    return false;
}

qint64 sorteia(transport::PoolerConnection& conexao, int ano)
{
    if (!conexao.connect())
        throw ErroNumeroProcesso(conexao.lastError().empty() ? "sem conexão com o servidor de dados"
                                                             : conexao.lastError(),
                                 transport::Failure{transport::Outcome::NotSent, conexao.lastFailure().curlCode,
                                                    conexao.lastFailure().httpStatus});
    const auto params = parametros(ano);
    std::string ultimoErro;
    for (int tentativa = 0; tentativa < kTentativas; ++tentativa) {
        try {
            if (const qint64 n = numeroDe(conexao.read(kIncrementa, params)); n > 0)
                return n;
            if (conexao.execute(kCriaAno, params) == 1)
                return 1;
            // Another workstation created the year's row in the meantime: increment it.
            continue;
        } catch (const transport::PoolerError& e) {
            if (!colisao(QString::fromUtf8(e.what())) || e.failure().outcome != transport::Outcome::Refused)
                throw ErroNumeroProcesso(e.what(), e.failure());
            ultimoErro = e.what();
        }
        espera(tentativa);
    }
    throw ErroNumeroProcesso(ultimoErro);
}

} // namespace NumeroProcesso
