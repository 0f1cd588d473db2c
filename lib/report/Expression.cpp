/*
 * Parses the bracketed expressions of layout texts into Expr trees by recursive descent, and cuts
 * whole texts into literal parts and expression parts. Parser holds the text and a position. sum
 * handles + and -, product handles * and /, unary handles a leading minus, and primary handles
 * literals, brackets, fields, calls and bare names. Each level therefore binds tighter than the
 * one above it, and both binary levels group to the left. parseTextParts finds the end of each
 * bracket itself and passes the inside to parseExpression. Every error throws
 * std::invalid_argument with a Portuguese message.
 */
#include "Expression.h"

#include <stdexcept>

namespace report {

namespace {

[[noreturn]] void fail(const QString& what)
{
    throw std::invalid_argument(what.toStdString());
}

class Parser {
public:
    explicit Parser(const QString& text) : s_(text) {}

    // Blank text is refused, and so is anything left after a complete expression: "1 2" stops
    // after 1 and then fails on "2".
    ExprPtr parseAll()
    {
        skipBlanks();
        if (atEnd())
            fail(QStringLiteral("expressão vazia"));
        ExprPtr e = sum();
        skipBlanks();
        if (!atEnd())
            fail(QStringLiteral("\"%1\" inesperado na expressão \"%2\"").arg(s_.mid(p_), s_));
        return e;
    }

private:
    bool atEnd() const { return p_ >= s_.size(); }
    QChar peek() const { return atEnd() ? QChar() : s_[p_]; }
    void skipBlanks()
    {
        while (!atEnd() && s_[p_].isSpace())
            ++p_;
    }
    // Blanks are skipped first, so callers can test for a token that follows whitespace. At the
    // end of the text peek gives a null QChar, so the answer is false and nothing is consumed.
    bool accept(QChar c)
    {
        skipBlanks();
        if (peek() == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void expect(QChar c)
    {
        if (!accept(c))
            fail(QStringLiteral("falta \"%1\" na expressão \"%2\"").arg(c).arg(s_));
    }

    ExprPtr sum()
    {
        ExprPtr left = product();
        // The loop builds the tree left to right instead of recursing, so "8 - 3 - 2" becomes ((8
        // - 3) - 2) and gives 3.
        for (;;) {
            skipBlanks();
            const QChar c = peek();
            if (c != u'+' && c != u'-')
                return left;
            ++p_;
            left = binary(c, left, product());
        }
    }
    ExprPtr product()
    {
        ExprPtr left = unary();
        for (;;) {
            skipBlanks();
            const QChar c = peek();
            if (c != u'*' && c != u'/')
                return left;
            ++p_;
            left = binary(c, left, unary());
        }
    }
    static ExprPtr binary(QChar op, ExprPtr a, ExprPtr b)
    {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::Binary;
        e->op = op;
        e->args = {std::move(a), std::move(b)};
        return e;
    }
    ExprPtr unary()
    {
        // Recursion lets a minus repeat: "--2" is Negate(Negate(2)). A minus binds tighter than *
        // and /, so "-2*3" negates only the 2.
        if (accept(u'-')) {
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Kind::Negate;
            e->args = {unary()};
            return e;
        }
        return primary();
    }
    QString quoted()
    {
        // Called with p_ on the opening quote. The same character, single or double, must close
        // the text. Example: 'it''s' gives it's.
        const QChar q = s_[p_++];
        QString out;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("texto sem as aspas de fechamento na expressão \"%1\"").arg(s_));
            const QChar c = s_[p_++];
            if (c == q) {
                if (peek() == q) { // a doubled quote stands for itself
                    out += q;
                    ++p_;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }
    // The caller has already checked that the first character is a letter or '_'. One trailing '#'
    // belongs to the name, so Page# is read as a single name.
    QString name()
    {
        const int start = p_;
        while (!atEnd() && (s_[p_].isLetterOrNumber() || s_[p_] == u'_'))
            ++p_;
        if (!atEnd() && s_[p_] == u'#')
            ++p_;
        return s_.mid(start, p_ - start);
    }
    ExprPtr primary()
    {
        skipBlanks();
        if (atEnd())
            fail(QStringLiteral("expressão incompleta: \"%1\"").arg(s_));
        const QChar c = peek();
        auto e = std::make_shared<Expr>();
        // Brackets only group: the inner tree is returned without a node of its own.
        if (c == u'(') {
            ++p_;
            ExprPtr inner = sum();
            expect(u')');
            return inner;
        }
        if (c == u'\'' || c == u'"') {
            e->kind = Expr::Kind::Text;
            e->literal = quoted();
            return e;
        }
        if (c.isDigit() || c == u'.') {
            const int start = p_;
            while (!atEnd() && (s_[p_].isDigit() || s_[p_] == u'.'))
                ++p_;
            bool ok = false;
            const double v = s_.mid(start, p_ - start).toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("número inválido \"%1\" (use ponto para os decimais)")
                         .arg(s_.mid(start, p_ - start)));
            e->kind = Expr::Kind::Number;
            e->literal = v;
            return e;
        }
        if (!(c.isLetter() || c == u'_'))
            fail(QStringLiteral("\"%1\" inesperado na expressão \"%2\"").arg(c).arg(s_));
        const QString first = name();
        skipBlanks();
        // A dot after a name makes a field reference, dataset.member. A quoted member may hold
        // blanks and other characters that name() would stop at.
        if (peek() == u'.') {
            ++p_;
            skipBlanks();
            e->kind = Expr::Kind::Field;
            e->name = first;
            if (peek() == u'"' || peek() == u'\'')
                e->member = quoted();
            else if (peek().isLetter() || peek() == u'_')
                e->member = name();
            if (e->member.isEmpty())
                fail(QStringLiteral("falta o nome do campo depois de \"%1.\"").arg(first));
            return e;
        }
        // Each call argument is a full sum, and the arguments are separated by commas. "f()" has
        // no arguments. A trailing comma, as in "f(1,)", fails in primary on the ')'.
        if (peek() == u'(') {
            ++p_;
            e->kind = Expr::Kind::Call;
            e->name = first;
            if (!accept(u')')) {
                do
                    e->args.push_back(sum());
                while (accept(u','));
                expect(u')');
            }
            return e;
        }
        // Any other bare name becomes a Variable. Nothing here checks that such a name exists.
        e->kind = Expr::Kind::Variable;
        e->name = first;
        return e;
    }

    QString s_;
    int p_ = 0;
};

} // namespace

ExprPtr parseExpression(const QString& text)
{
    return Parser(text).parseAll();
}

std::vector<TextPart> parseTextParts(const QString& text)
{
    std::vector<TextPart> parts;
    QString literal;
    // The pending literal is added only when it is not empty, so adjacent expressions leave no
    // empty parts between them.
    auto flush = [&] {
        if (!literal.isEmpty()) {
            parts.push_back({literal, nullptr, {}});
            literal.clear();
        }
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'[') {
            literal += c;
            continue;
        }
        // "[[" gives one literal '[' and both characters are skipped. A ']' outside an expression
        // is always literal.
        if (i + 1 < text.size() && text[i + 1] == u'[') {
            literal += u'[';
            ++i;
            continue;
        }
        // The closing bracket, skipping quoted texts inside the expression.
        int j = i + 1;
        QChar quote;
        // A ']' inside quotes does not end the expression, so [f(']')] stays whole. A doubled
        // quote closes the quoted text and opens it again, which matches how the parser reads it.
        for (; j < text.size(); ++j) {
            const QChar d = text[j];
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == u'\'' || d == u'"') {
                quote = d;
            } else if (d == u']') {
                break;
            }
        }
        if (j >= text.size() && !quote.isNull())
            fail(QStringLiteral("texto sem as aspas de fechamento na expressão \"%1\"").arg(text.mid(i)));
        if (j >= text.size())
            fail(QStringLiteral("falta o \"]\" que fecha a expressão \"%1\"").arg(text.mid(i)));
        // An empty "[]" still goes to parseExpression, where it fails as an empty expression.
        const QString source = text.mid(i + 1, j - i - 1);
        flush();
        parts.push_back({{}, parseExpression(source), source});
        // The loop's ++i then steps past the closing bracket at j.
        i = j;
    }
    flush();
    return parts;
}

} // namespace report
