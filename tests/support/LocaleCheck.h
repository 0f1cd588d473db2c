#pragma once
// A run under a named locale must really get it: a locale the machine lacks makes the C
// library fall back to "C" silently, and the run would only repeat the C one.
#include <clocale>
#include <cstdlib>
#include <string>

namespace testsupport {

// Empty when the locale the environment names (LC_ALL, else LANG) is in effect; otherwise
// what is wrong and how to mend it.
inline std::string localeProblem()
{
    const char* wanted = std::getenv("LC_ALL");
    if (!wanted || !*wanted)
        wanted = std::getenv("LANG");
    if (!wanted || !*wanted)
        return {};
    if (!std::setlocale(LC_ALL, ""))
        return std::string("the locale ") + wanted +
               " is not installed on this machine (scripts/install-deps.sh generates it)";
    // The users' own locale writes numbers with a decimal comma: proof that it is the one in effect.
    const std::string name = wanted;
    if (name.rfind("pt_BR", 0) == 0 && std::string(std::localeconv()->decimal_point) != ",")
        return "the locale " + name + " is set but its decimal separator is not a comma";
    return {};
}

} // namespace testsupport
