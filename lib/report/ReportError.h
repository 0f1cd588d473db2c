#pragma once
// The one error of the report engine: a layout that cannot be read, names what the
// program does not offer, or a report that cannot be written out. The message is
// Portuguese, for the user, and names the file and the line where it can.
#include <QString>

#include <stdexcept>

namespace report {

class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace report

namespace report {

// "The layout ... has an error on line N: what. Fix the file and try again."
inline ReportError layoutError(const QString& fileName, int line, const QString& what)
{
    return ReportError(QStringLiteral("O layout de relatório \"%1\" tem um erro na linha %2: %3. Corrija o arquivo e "
                                      "tente de novo.")
                           .arg(fileName)
                           .arg(line)
                           .arg(what));
}

} // namespace report
