#pragma once
// The one place where a failure that a window shows becomes Portuguese: a transfer that
// failed (by libcurl's code, the HTTP status or an answer that could not be read) or a
// database refusal (SQLite's and Firebird's texts for a duplicate key, a missing required
// field, a broken reference, a locked or busy database, a database the server cannot open)
// becomes a sentence that says what happened and what to do, with the original text after
// it as "Detalhe técnico: …". Every "ERRO!! " message of the windows goes through here.
#include "Failure.h"

#include <QString>

#include <exception>

namespace falhas {

// Who answered (or should have): the sentences name it.
enum class Origem { ServidorDados, Ftp, ServicoWeb };

// The sentence for the failure, a line break and "Detalhe técnico: " with `detalhe`. A text
// of the system's own that needs no explanation (nothing to save) comes back as it is.
QString explica(const QString& detalhe, const transport::Failure& falha = {}, Origem origem = Origem::ServidorDados);
// A libcurl transfer other than the data server's (FTP, web service): by its code alone.
QString explica(const QString& detalhe, int codigoCurl, Origem origem);

// An exception that ended a transfer or a database call: the data server's (DataSetError,
// PoolerError, HttpError of the pooler), an FTP transfer's (FtpError) or any other (its text
// as a refusal of the data server).
QString explica(const std::exception& e, Origem origem = Origem::ServidorDados);

// A save that went out and whose answer never came, nor the server's word on what became of
// it: it may have been written. Tells the user why it cannot be known (`falha.fateCheck`),
// whether the list could be read again (`listaLida`) and what to check before saving once more.
QString resultadoIncerto(const QString& detalhe, const transport::Failure& falha = {}, bool listaLida = true);

} // namespace falhas
