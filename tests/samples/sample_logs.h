#pragma once

// The lines of a sample run's output that its checks look for.

#include <sstream>
#include <string>
#include <vector>

namespace QmSampleTest {

/// Lines of a run that hold one of the marks.
inline std::vector<std::string> LinesWith(const std::string& all,
                                          std::initializer_list<const char*> marks) {
    std::vector<std::string> found;
    std::istringstream lines{all};
    std::string line;
    while (std::getline(lines, line)) {
        // The installed validation layer always says this once.
        if (line.find("Settings for layer VK_LAYER_KHRONOS_validation not available") !=
            std::string::npos) {
            continue;
        }
        for (const char* mark : marks) {
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

/// Lines of a run that report a validation message or an error.
inline std::vector<std::string> ValidationLines(const std::string& all) {
    return LinesWith(all, {"VUID-", "UNASSIGNED-", "DebugUtilsCallback", "<Error>", "<Critical>"});
}

/// Lines of a run that tell of a stop or a host fault: the assertion and
/// unreachable-code stops, the fault report, a signal, or a validation
/// message.
inline std::vector<std::string> FaultLines(const std::string& all) {
    return LinesWith(all, {"Assertion Failed!", "Unreachable code!", "STOP:", "VUID-",
                           "UNASSIGNED-", "Fault: ", "SIGSEGV", "SIGBUS"});
}

/// The last 20,000 characters of a run's output, for a failed check's message.
inline std::string Tail(const std::string& all) {
    return all.substr(all.size() > 20000 ? all.size() - 20000 : 0);
}

} // namespace QmSampleTest
