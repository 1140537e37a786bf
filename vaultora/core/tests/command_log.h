// The lines of a simulated drive's command log of one kind, for tests that
// count the commands the tool sent.
#pragma once

#include <string>
#include <vector>

#include "drivesim/drive.h"

namespace vaultora_test {

// The commands of a kind in the drive's log ("cd-write 0 fb00... out 65536 good").
inline std::vector<std::string> Logged(drivesim::Drive& drive, const std::string& kind) {
    std::vector<std::string> lines;
    for (const std::string& line : drive.commandLog()) {
        if (line.compare(0, kind.size() + 1, kind + " ") == 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace vaultora_test
