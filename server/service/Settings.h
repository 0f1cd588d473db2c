#pragma once
// The data server's settings file: "Config_" + the executable's file name with every
// ".exe" removed (case-sensitive) + ".ini", in the executable's folder.
#include <string>

namespace srv {

std::string settingsFilePath(const std::string& executablePath);

} // namespace srv
