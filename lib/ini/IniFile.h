#pragma once
// Reader of INI files with the semantics of the Windows profile API: section and key
// names without regard to letter case, values trimmed of surrounding blanks (and of one
// pair of enclosing quotes), the first occurrence of a key winning, the default when the
// file, the section or the key is absent. The file is read afresh at every call, so a
// change made by the operator takes effect at the next read. Nothing here writes.
#include <map>
#include <optional>
#include <string>

class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }

    // Value of section/key, or defaultValue when absent.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue = {}) const;
    // Value of section/key, or nullopt when the file, the section or the key is absent.
    std::optional<std::string> find(const std::string& section, const std::string& key) const;

    // Parses INI text into lower-cased section -> lower-cased key -> value.
    using Sections = std::map<std::string, std::map<std::string, std::string>>;
    static Sections parse(const std::string& text);

private:
    std::string path_;
};
