#pragma once

// The commands of the app's own pieces: start at login, the permission
// requests and the setup window's preview.

#include "Platform/Desktop/Login.hpp"
#include "Vorlane/App/AppFrontEnd.hpp"

#include <filesystem>
#include <string>

namespace vorlane::appCommands {

// "--start-at-login on|off|status"; returns the exit status.
int startAtLogin(const std::string& value, bool bundled, platform::LoginItem& agent, platform::LoginItem& mainApp);

// "--request-permission" and "--request-accessibility": this system asks the
// user for neither, so each says whether the host can do the job.
int requestPermission(bool canCapture);
int requestAccessibility(bool trusted);

// "--setup-preview PATH": 0 when the picture was drawn and written, else 1.
int setupPreview(const std::filesystem::path& path, const AppFrontEnd& frontEnd);

}  // namespace vorlane::appCommands
