/*
 * Reads an INI file into maps of lowered section and key names and answers single lookups from
 * them. parse walks the text line by line and keeps a pointer to the map of the section opened
 * last, so keys that come before any section header are dropped. find reads the whole file again
 * on every call, parses it and looks up the lowered section and key. readString only puts the
 * default in place of an absent value. Nothing is cached between calls, so each lookup costs a
 * full read and parse of the file.
 */
#include "IniFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

// The char goes through unsigned char because std::tolower takes only values an unsigned char can
// hold, or EOF.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// An all-blank input gives an empty string. Otherwise e - b + 1 is the length kept: "  ab " gives
// b = 2, e = 3 and "ab".
std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

IniFile::Sections IniFile::parse(const std::string& text)
{
    Sections sections;
    std::istringstream in(text);
    std::string line;
    std::map<std::string, std::string>* current = nullptr;
    bool first = true;
    while (std::getline(in, line)) {
        // A three-byte marker is removed only at the very start of the first line, so that a
        // section header on that line is still recognised.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        first = false;
        const std::string t = trim(line);
        // Only whole lines are comments: a ';' or '#' after a value stays part of the value.
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        // A header without its closing bracket is ignored and the previous section stays current.
        // Text after the bracket is ignored, so "[ Main ]x" opens "main". A repeated header
        // returns the same map, so its keys merge with the earlier ones.
        if (t[0] == '[') {
            const auto close = t.find(']');
            if (close == std::string::npos)
                continue;
            current = &sections[lower(trim(t.substr(1, close - 1)))];
            continue;
        }
        const auto eq = t.find('=');
        // Only the first '=' splits the line, so a value may itself contain '='.
        if (!current || eq == std::string::npos)
            continue;
        const std::string key = lower(trim(t.substr(0, eq)));
        std::string value = trim(t.substr(eq + 1));
        // Only one matching pair of quotes is removed: 'a' becomes a, but a value opening with '
        // and closing with " stays as it is. A single quote character is kept because the size
        // must be at least 2.
        if (value.size() >= 2 &&
            ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        current->emplace(key, value); // first occurrence wins
    }
    return sections;
}

std::optional<std::string> IniFile::find(const std::string& section, const std::string& key) const
{
    // A file that is missing or cannot be opened gives nullopt, the same answer as an absent key.
    std::ifstream f(path_, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::ostringstream buf;
    buf << f.rdbuf();
    const Sections sections = parse(buf.str());
    // Both names are lowered to match the keys that parse stored.
    const auto s = sections.find(lower(section));
    if (s == sections.end())
        return std::nullopt;
    const auto k = s->second.find(lower(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const
{
    return find(section, key).value_or(defaultValue);
}
