/*
 * Text helpers shared by the drivers: byte-wise case mapping and comparison, blank trimming,
 * cutting UTF-8 text to a number of characters, strict ISO date and time checks, base64 through
 * libsodium, and identifier quoting. valueProblem combines the trimming, number, Boolean and date
 * checks to tell whether a wire value can be bound as a field type, returning the reason when it
 * cannot.
 */
#include "DriverText.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace srv::text {

std::string lower(std::string s)
{
    // Each byte is converted through unsigned char, so bytes above 127 are valid arguments to
    // tolower.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

bool sameText(const std::string& a, const std::string& b)
{
    // Sizes are compared first, so std::equal never reads past the end of b; "DriverID" and
    // "driverid" match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string trimBlanks(const std::string& s)
{
    // An empty or all-blank text gives an empty string; "  ab \n" gives "ab".
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string cutToChars(const std::string& s, int n)
{
    return std::string(cutToChars(std::string_view(s), n));
}

std::string_view cutToChars(std::string_view s, int n)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character; every other byte starts one. The cut
    // falls before the (n+1)th start byte, so a character is never split: "añb" with n = 2 stops
    // at index 3 and gives "añ". Text of n characters or fewer comes back whole.
    int chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n)
                return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

namespace {

// The number written by the n digits at pos (already known to be digits).
int number(std::string_view s, std::size_t pos, std::size_t n)
{
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

bool digitsAt(std::string_view s, std::size_t pos, std::size_t n)
{
    // The range is checked before any byte is read, so callers may probe past the end.
    if (pos + n > s.size())
        return false;
    return std::all_of(s.begin() + pos, s.begin() + pos + n, [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

bool startsWithDate(std::string_view s)
{
    // The length is tested before s[4] and s[7] are read; text after the tenth character is
    // allowed here.
    if (!(digitsAt(s, 0, 4) && s.size() >= 10 && s[4] == '-' && digitsAt(s, 5, 2) && s[7] == '-' && digitsAt(s, 8, 2)))
        return false;
    // A real calendar date: 2024-02-29 is one, 2023-02-29 and 2024-13-45 are not.
    const std::chrono::year_month_day d{std::chrono::year{number(s, 0, 4)},
                                        std::chrono::month{unsigned(number(s, 5, 2))},
                                        std::chrono::day{unsigned(number(s, 8, 2))}};
    return d.ok();
}

bool hasTimeAt(std::string_view s, std::size_t pos)
{
    // Hours run 00 to 23 and minutes and seconds 00 to 59, so "24:00:00" and "12:00:60" fail.
    return s.size() >= pos + 8 && digitsAt(s, pos, 2) && s[pos + 2] == ':' && digitsAt(s, pos + 3, 2) &&
           s[pos + 5] == ':' && digitsAt(s, pos + 6, 2) && number(s, pos, 2) <= 23 && number(s, pos + 3, 2) <= 59 &&
           number(s, pos + 6, 2) <= 59;
}

bool isDateText(const std::string& s)
{
    // The exact length rules out anything after the date.
    return s.size() == 10 && startsWithDate(s);
}

bool isTimeText(const std::string& s)
{
    return s.size() == 8 && hasTimeAt(s, 0);
}

bool isDateTimeText(const std::string& s)
{
    if (isDateText(s))
        return true;
    // Either 'T' or a space may separate date and time: "2024-02-29 13:05:00.125" passes,
    // "2024-02-29T13:05" does not.
    if (s.size() < 19 || !startsWithDate(s) || (s[10] != 'T' && s[10] != ' ') || !hasTimeAt(s, 11))
        return false;
    // Optionally a fraction of a second, and nothing else.
    return s.size() == 19 || (s[19] == '.' && s.size() > 20 && digitsAt(s, 20, s.size() - 20));
}

std::optional<bool> parseBoolean(const std::string& s)
{
    // " true " and "1" give true; "yes" gives nullopt.
    const std::string t = upper(trimBlanks(s));
    if (t == "TRUE" || t == "1")
        return true;
    if (t == "FALSE" || t == "0")
        return false;
    return std::nullopt;
}

std::optional<std::string> valueProblem(const wire::Value& v, wire::FieldType type)
{
    using wire::FieldType;
    // NULL fits every type. For numeric, Boolean and date types a text of only blanks also fits.
    if (wire::isNull(v))
        return std::nullopt;
    const std::string* s = std::get_if<std::string>(&v);
    const bool emptyText = s && trimBlanks(*s).empty();
    switch (type) {
    case FieldType::Text:
    case FieldType::Memo:
        return std::nullopt;
    case FieldType::Blob:
        if (!s || !fromBase64(*s))
            return std::string("not base64 data");
        return std::nullopt;
    case FieldType::Integer:
    case FieldType::LargeInt:
        // Text must parse as a long long; a double must satisfy wholeInt64.
        if (s ? (emptyText || parseNumber<long long>(*s))
              : std::holds_alternative<std::int64_t>(v) || wholeInt64(std::get<double>(v)))
            return std::nullopt;
        return std::string("not a whole number within 64 bits");
    case FieldType::Float:
        if (!s || emptyText || parseNumber<double>(*s))
            return std::nullopt;
        return std::string("not a number");
    case FieldType::Boolean: {
        // A numeric value counts only when it is exactly 0 or 1, so 1.0 is accepted and 2 is not.
        bool ok = false;
        if (s)
            ok = emptyText || parseBoolean(*s).has_value();
        else if (const auto* n = std::get_if<std::int64_t>(&v))
            ok = *n == 0 || *n == 1;
        else
            ok = std::get<double>(v) == 0.0 || std::get<double>(v) == 1.0;
        return ok ? std::nullopt : std::optional<std::string>("not a Boolean (true, false, 1 or 0)");
    }
    case FieldType::Date:
        // Date and time types accept only text, trimmed before the check, so a number is reported.
        if (s && (emptyText || isDateText(trimBlanks(*s))))
            return std::nullopt;
        return std::string("not a real date (yyyy-mm-dd)");
    case FieldType::Time:
        if (s && (emptyText || isTimeText(trimBlanks(*s))))
            return std::nullopt;
        return std::string("not a real time of day (hh:mm:ss)");
    case FieldType::DateTime:
        if (s && (emptyText || isDateTimeText(trimBlanks(*s))))
            return std::nullopt;
        return std::string("not a real date and time (yyyy-mm-ddThh:mm:ss)");
    }
    return std::nullopt;
}

std::string toBase64(const void* data, std::size_t size)
{
    if (size == 0)
        return {};
    // The encoded length includes a terminating NUL; the resize drops it, so 3 bytes give a buffer
    // of 5 and a result of 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> fromBase64(const std::string& text)
{
    // Decoded data is never longer than its text, so this buffer is large enough. Spaces, CR and
    // LF are skipped, and with no end pointer the whole text must decode, or nullopt comes back.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string quoteIdentifier(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) {
        // An embedded double quote is doubled: a"b becomes "a""b".
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

} // namespace srv::text
