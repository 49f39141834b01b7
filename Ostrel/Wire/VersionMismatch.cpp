/*
 * Builds the sentence that tells the user which side to update.
 */
#include "Ostrel/Wire/VersionMismatch.hpp"

namespace ostrel::VersionMismatch {

std::string words(std::uint8_t hostVersion, std::string_view hostName, std::uint8_t mine) {
    std::string text = "Tessary Host on ";
    text += hostName.empty() ? std::string_view("your Mac") : hostName;
    // Equal versions take this branch too. With 2 here, host version 1 counts as older and 3 as
    // newer.
    if (mine >= hostVersion) {
        text += " is older than this app. Update Tessary Host on the Mac, then connect again.";
    } else {
        text += " is newer than this app. Update Tessary on this device, then connect again.";
    }
    return text;
}

}  // namespace ostrel::VersionMismatch
