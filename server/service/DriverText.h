#pragma once
// Text helpers the database drivers, the pooler and the module share: letter-case folding
// for names, numbers and dates as they travel on the wire, UTF-8 length cuts, base64.
#include "Wire.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace srv::text {

std::string lower(std::string s);
std::string upper(std::string s);
// Equal without regard to ASCII letter case (names of tables, columns, parameters, poolers).
bool sameText(const std::string& a, const std::string& b);
// Without surrounding blanks, tabs and line breaks.
std::string trimBlanks(const std::string& s);
// A name as a standard SQL quoted identifier: in double quotes, inner quotes doubled.
std::string quoteIdentifier(const std::string& name);
// At most n characters of a UTF-8 text (not bytes).
std::string cutToChars(const std::string& s, int n);
std::string_view cutToChars(std::string_view s, int n);

// A whole number or a decimal with a point, surrounding blanks allowed; nullopt otherwise.
template <class T>
std::optional<T> parseNumber(const std::string& text)
{
    const std::string s = trimBlanks(text);
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+')
        ++b;
    if (b == e)
        return std::nullopt;
    T v{};
    const auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e)
        return std::nullopt;
    return v;
}

// A double as a 64-bit integer when it is whole and within range (no cast of a value that
// does not fit, which is undefined); nullopt otherwise (NaN, infinities, 2^63 and beyond).
inline std::optional<long long> wholeInt64(double d)
{
    // 2^63 is exact as a double; every whole double below it in magnitude fits.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(d >= -kLimit && d < kLimit) || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<long long>(d);
}

// A real calendar date "yyyy-mm-dd" at the start of s.
bool startsWithDate(std::string_view s);
// A real time of day "hh:mm:ss" (00:00:00 to 23:59:59) at position pos of s.
bool hasTimeAt(std::string_view s, std::size_t pos);
// The whole text is a date; a time; a date alone, or a date, "T" or a blank, a time and
// optionally a fraction of a second.
bool isDateText(const std::string& s);
bool isTimeText(const std::string& s);
bool isDateTimeText(const std::string& s);
// "true"/"false"/"1"/"0", letter case and surrounding blanks aside.
std::optional<bool> parseBoolean(const std::string& s);

// Why a value from the wire cannot be written as `type` ("not a real date ..."), or nullopt
// when it can: NULL, and an empty text for a number, date or time (which is NULL), can.
std::optional<std::string> valueProblem(const wire::Value& v, wire::FieldType type);

std::string toBase64(const void* data, std::size_t size);
std::optional<std::string> fromBase64(const std::string& text);

} // namespace srv::text
