#pragma once
// Expressions written in brackets inside the texts of a layout: data-set fields and
// user variables (`dataset.name`), the report's variables (Date, Time, Page#, ...), calls
// of built-in and registered functions, number and text literals, + - * / and brackets.
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace report {

struct Expr {
    enum class Kind { Number, Text, Field, Variable, Call, Negate, Binary };
    Kind kind = Kind::Number;
    QVariant literal; // Number, Text
    QString name;     // Field: the data set; Variable; Call: the function as written
    QString member;   // Field: the field or variable name as written
    QChar op;         // Binary: + - * /
    std::vector<std::shared_ptr<Expr>> args;

    // Filled when the report binds the layout to what the program offers.
    int source = -1;          // Field: index of the data source, or of the user data set
    bool userDataSet = false; // Field: a user data set (asked by name through a callback)
    int field = -1;           // Field of a data source
    int builtin = -1;         // Variable or Call: which built-in; -1 for a registered function
};
using ExprPtr = std::shared_ptr<Expr>;

// A text of a layout object cut into literal pieces and bracketed expressions.
struct TextPart {
    QString literal;
    ExprPtr expr;   // null for a literal piece
    QString source; // the expression as written, for messages
};

// Parses one expression; throws ReportError-free std::invalid_argument with a Portuguese
// description of what is wrong (the caller adds the file and line).
ExprPtr parseExpression(const QString& text);
// Cuts a text into literal pieces and [expressions]; "[[" stands for a literal "[".
// Throws std::invalid_argument as above.
std::vector<TextPart> parseTextParts(const QString& text);

} // namespace report
