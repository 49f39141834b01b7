#pragma once

// The Qt renderer's front end for the entry; this header needs no Qt.

#include "Vorlane/App/AppFrontEnd.hpp"

namespace vorlane::qtui {

AppFrontEnd frontEnd();

}  // namespace vorlane::qtui
