#pragma once

// The store's dates share the protocol library's form.
#include "Ostrel/Text/Iso8601.hpp"

namespace vorlane {
namespace iso8601 = ostrel::iso8601;
}
