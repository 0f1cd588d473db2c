/*
 * Builds the CSV files for the selected trips and their expense documents. exporta walks the
 * chosen rows of DM.qViagem and opens each trip's documents into DM.qPrestContas through
 * abreDespesasDaViagem. It turns each document into a line with linhaDespesa and adds up the
 * amounts, and writes one expenses file for each trip that has documents. It then adds the trip's
 * line, carrying that sum, to the trips file, which is written last. Every file's lines pass
 * through conteudo, which converts them with paraWindows1252 and ends each with CR LF, then
 * through gravaArquivo, which writes with QSaveFile.
 */
#include "ExportCSV.h"

#include "ClientDataSet.h"
#include "DisplayFormat.h"
#include "UDM.h"
#include "Viagens.h"
#include "uFuncoes.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace exportcsv {

namespace {

// Windows-1252 bytes of one code point, or nothing when the code page has none.
QByteArray byteCp1252(char32_t codigo)
{
    // Each code point asked is remembered, including the empty answer for one the code page lacks,
    // so iconv is opened at most once per code point.
    static QHash<char32_t, QByteArray> cache;
    if (auto it = cache.constFind(codigo); it != cache.constEnd())
        return *it;
    QByteArray saida;
    // If the converter cannot be opened, saida stays empty and that empty result is cached too, so
    // paraWindows1252 writes "?" for this code point from then on.
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-32LE");
    if (cd != iconv_t(-1)) {
        // The code point is split into four bytes, least significant first, to match the UTF-32LE
        // the converter expects: U+20AC gives AC 20 00 00.
        char entrada[4] = {char(codigo & 0xff), char((codigo >> 8) & 0xff), char((codigo >> 16) & 0xff),
                           char((codigo >> 24) & 0xff)};
        char buffer[8];
        char* in = entrada;
        char* out = buffer;
        size_t inLeft = sizeof entrada, outLeft = sizeof buffer;
        // Success needs a converted result and all four input bytes consumed. The output length is
        // how far out moved past buffer.
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1) && inLeft == 0)
            saida = QByteArray(buffer, int(out - buffer));
        iconv_close(cd);
    }
    cache.insert(codigo, saida);
    return saida;
}

} // namespace

QString pastaCsv()
{
    return programFolder() + QStringLiteral("Arquivos/CSV/");
}

QString nomeArquivoViagens(const QString& empenho, const QString& ano)
{
    // ano.mid(2, 2) keeps the third and fourth characters, so "2024" gives "24"; an Ano of two
    // characters or fewer gives an empty part.
    return QStringLiteral("P-%1-%2.csv").arg(empenho, ano.mid(2, 2));
}

QString nomeArquivoDespesas(int idViagem, const QString& empenho, const QString& ano)
{
    // The first arg fills %1 with the trip id, and the second fills %2 and %3: 45, "123" and
    // "2024" give "D45-123-24.csv".
    return QStringLiteral("D%1-%2-%3.csv").arg(idViagem).arg(empenho, ano.mid(2, 2));
}

QString numero(double valor)
{
    // centavos is a whole number of cents: 12.499 becomes 1249.9, rounded to 1250, and is passed
    // on as 12.5.
    const double centavos = std::round(valor * 100);
    // -0,004 rounds to a negative zero, which would be written "-0".
    return LimpaValor(fmt::floatToStr(centavos == 0 ? 0.0 : centavos / 100));
}

QString data(const QDate& d)
{
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString campo(const QString& texto)
{
    QString s = texto;
    // CR LF is replaced before the lone CR and LF, so a Windows line break becomes one blank, not
    // two.
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The line joins its fields with ';', so a ';' left in the text would split this field into
    // two columns.
    s.replace(QLatin1Char(';'), QLatin1Char(','));
    return s;
}

QString tipoDocumento(const QString& tipodoc)
{
    if (tipodoc == QLatin1String("SAT-e"))
        return QStringLiteral("SAT");
    if (tipodoc == QLatin1String("NF-e"))
        return QStringLiteral("NFe");
    if (tipodoc == QLatin1String("CF-e"))
        return QStringLiteral("CFe");
    return tipodoc;
}

QString linhaViagem(const QString& empenho, const QString& ano, const Viagem& v, const QString& valorViagem)
{
    QStringList f;
    // Eight fields in the order of kCabecalhoViagens. The first is Empenho followed by the last
    // two characters of Ano, so "123" and "2024" give "12324". The free texts go through SemAcento
    // before campo.
    f << campo(empenho + ano.right(2)) << data(v.dtsaida) << data(v.dtchegada) << campo(SemAcento(v.cidades))
      << campo(SemAcento(v.local)) << campo(SemAcento(v.motivo)) << campo(SemAcento(v.participantes))
      << (valorViagem.isEmpty() ? QStringLiteral("0.00") : valorViagem);
    return f.join(QLatin1Char(';'));
}

QString linhaDespesa(const Despesa& d)
{
    QStringList f;
    // Six fields in the order of kCabecalhoDespesas. The document number and the key skip
    // SemAcento and reach paraWindows1252 as they are.
    f << data(d.datadoc) << campo(tipoDocumento(d.tipodoc)) << campo(d.numerodoc) << campo(SemAcento(d.razaosocial))
      << campo(d.barras) << numero(d.valordoc);
    return f.join(QLatin1Char(';'));
}

QByteArray paraWindows1252(const QString& texto)
{
    QByteArray out;
    out.reserve(texto.size());
    // toUcs4 joins surrogate pairs, so a character outside the BMP is one code point and becomes a
    // single "?", not two.
    for (const char32_t c : texto.toUcs4()) {
        // ASCII has the same bytes in Windows-1252, so it skips the converter and its cache.
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        const QByteArray b = byteCp1252(c);
        out.append(b.isEmpty() ? QByteArray("?") : b);
    }
    return out;
}

QByteArray conteudo(const QStringList& linhas)
{
    QByteArray out;
    for (const QString& l : linhas) {
        out += paraWindows1252(l);
        out += "\r\n";
    }
    return out;
}

void gravaArquivo(const QString& caminho, const QByteArray& bytes)
{
    // The folder is checked first so the message can name the missing folder and not just
    // QSaveFile's own error.
    const QString pasta = QFileInfo(caminho).absolutePath();
    if (!QDir(pasta).exists())
        throw ErroCsv(QStringLiteral("Não foi possível gravar %1: a pasta %2 não existe. Crie a pasta e exporte "
                                     "novamente.")
                          .arg(QFileInfo(caminho).fileName(), QDir::toNativeSeparators(pasta))
                          .toStdString());
    QSaveFile f(caminho);
    // With no direct-write fallback, a folder where the temporary file cannot be made fails the
    // open, so the target is never written in place.
    f.setDirectWriteFallback(false);
    auto falha = [&] {
        return ErroCsv(QStringLiteral("Não foi possível gravar %1. Verifique se a pasta %2 pode ser gravada e "
                                      "exporte novamente. %3")
                           .arg(QFileInfo(caminho).fileName(), QDir::toNativeSeparators(pasta), f.errorString())
                           .toStdString());
    };
    if (!f.open(QIODevice::WriteOnly))
        throw falha();
    // The message is built first, while errorString still holds the write's error. cancelWriting
    // then drops the temporary file and leaves the target as it was.
    if (f.write(bytes) != bytes.size()) {
        const ErroCsv e = falha();
        f.cancelWriting();
        throw e;
    }
    // commit puts the finished temporary file in the target's place; if it fails, the target keeps
    // its old contents.
    if (!f.commit())
        throw falha();
}

void abreDespesasDaViagem(TDM& dm)
{
    ClientDataSet* v = dm.qViagem;
    // Reads whatever row qViagem is currently on, so exporta must position it with setRecNo first.
    viagens::abreDespesas(dm, v->fieldByName(QStringLiteral("idsolicitacao"))->asLargeInt(),
                          v->fieldByName(QStringLiteral("id"))->asInteger());
}

QStringList exporta(TDM& dm, QList<int> linhas, const QString& empenho, const QString& ano, const QString& pasta,
                    const std::function<void(int, int)>& progresso)
{
    QStringList escritos;
    if (linhas.isEmpty())
        return escritos;
    // Sorting visits the rows in the data set's order, so the trips file lists them that way
    // whatever order they were selected in.
    std::sort(linhas.begin(), linhas.end());
    ClientDataSet* v = dm.qViagem;
    ClientDataSet* p = dm.qPrestContas;
    QStringList viagens{QString::fromLatin1(kCabecalhoViagens)};
    for (const int linha : linhas) {
        // setRecNo counts from 1, while linhas count from 0.
        v->setRecNo(linha + 1);
        Viagem viagem;
        viagem.id = v->fieldByName(QStringLiteral("id"))->asInteger();
        viagem.dtsaida = v->fieldByName(QStringLiteral("dtsaida"))->asDate();
        viagem.dtchegada = v->fieldByName(QStringLiteral("dtchegada"))->asDate();
        viagem.cidades = v->fieldByName(QStringLiteral("cidades"))->asString();
        viagem.local = v->fieldByName(QStringLiteral("local"))->asString();
        viagem.motivo = v->fieldByName(QStringLiteral("motivo"))->asString();
        viagem.participantes = v->fieldByName(QStringLiteral("participantes"))->asString();
        // Reads the trip's fields before this call, which repositions DM.qPrestContas.
        abreDespesasDaViagem(dm);
        QString valor;
        // A trip without documents gets no expenses file; valor stays empty, so linhaViagem writes
        // "0.00".
        if (!p->isEmpty()) {
            QStringList despesas{QString::fromLatin1(kCabecalhoDespesas)};
            double soma = 0;
            int feitas = 0;
            for (p->first(); !p->eof(); p->next()) {
                if (progresso)
                    progresso(++feitas, p->recordCount());
                Despesa d;
                d.datadoc = p->fieldByName(QStringLiteral("datadoc"))->asDate();
                d.tipodoc = p->fieldByName(QStringLiteral("tipodoc"))->asString();
                d.numerodoc = p->fieldByName(QStringLiteral("numerodoc"))->asString();
                d.razaosocial = p->fieldByName(QStringLiteral("razaosocial"))->asString();
                d.barras = p->fieldByName(QStringLiteral("barras"))->asString();
                d.valordoc = p->fieldByName(QStringLiteral("valordoc"))->asFloat();
                soma += d.valordoc;
                despesas << linhaDespesa(d);
            }
            const QString nome = pasta + nomeArquivoDespesas(viagem.id, empenho, ano);
            // An ErroCsv thrown here ends the export. Expenses files already written stay on disk
            // and the trips file is not written.
            gravaArquivo(nome, conteudo(despesas));
            escritos << nome;
            // The sum is rounded once, by numero, after all the documents.
            valor = numero(soma);
        }
        viagens << linhaViagem(empenho, ano, viagem, valor);
    }
    // The trips file goes last, holding one line per selected trip.
    const QString nome = pasta + nomeArquivoViagens(empenho, ano);
    gravaArquivo(nome, conteudo(viagens));
    escritos << nome;
    return escritos;
}

} // namespace exportcsv
