#include "Settings.h"

#include <filesystem>

namespace srv {

std::string settingsFilePath(const std::string& executablePath)
{
    const std::filesystem::path exe(executablePath);
    std::string name = exe.filename().string();
    // Only the lower-case extension is removed, wherever it stands: "SERVIDOR.EXE" keeps it.
    for (auto pos = name.find(".exe"); pos != std::string::npos; pos = name.find(".exe", pos))
        name.erase(pos, 4);
    return (exe.parent_path() / ("Config_" + name + ".ini")).string();
}

} // namespace srv
