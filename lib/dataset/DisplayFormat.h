#pragma once
// Number, date and mask formatting of the client's fields, pt-BR fixed whatever the
// machine's locale: decimal comma, thousands point, dd/mm/yyyy, "R$" currency.
#include <QDate>
#include <QDateTime>
#include <QString>

namespace fmt {

inline constexpr QChar kDecimalSeparator = u',';
inline constexpr QChar kThousandSeparator = u'.';

// A numeric display format in the Delphi FormatFloat syntax: "0" digit always shown,
// "#" digit shown when significant, "." decimal point, "," thousands separators on,
// quoted text and other characters literal, up to three sections "positive;negative;zero".
// Examples: "0###/######", "000000", ",0.00".
QString formatFloat(const QString& format, double value);

// The workstation's currency format, pt-BR: "R$ 1.234,56", "-R$ 1.234,56".
QString formatCurrency(double value);

// General number text: up to 15 significant digits, decimal comma, no thousands separator.
QString floatToStr(double value);
// Reads a pt-BR number ("1.234,56", "12,5", "-3"); also accepts a decimal point when no
// comma is present. ok=false when it is not a number.
double strToFloat(const QString& text, bool* ok = nullptr);

// Short date and date-time texts: "dd/MM/yyyy", "dd/MM/yyyy HH:mm:ss".
QString dateToStr(const QDate& date);
QString dateTimeToStr(const QDateTime& dateTime);
QDate strToDate(const QString& text); // invalid QDate when it is not such a date

// Edit masks in the Delphi syntax "mask;save-literals;blank", e.g. "000\.000\.000\-00;0;_".
struct EditMask {
    QString mask; // the first section, escapes kept
    bool saveLiterals = true;
    QChar blank = u'_';
    static EditMask parse(const QString& editMask);
};
// The stored value shown through the mask ("12345678901" -> "123.456.789-01"). When
// literals are saved, the value is shown as it stands.
QString applyEditMask(const QString& editMask, const QString& value);
// The value to store from a text typed through the mask: without the literals (when they
// are not saved) and without blank characters.
QString stripEditMask(const QString& editMask, const QString& text);
// The same mask in QLineEdit::setInputMask syntax.
QString editMaskToQt(const QString& editMask);

} // namespace fmt
