#pragma once

#include "Platform/Bytes.hpp"

namespace ostrel {

using platform::Bytes;
using platform::ByteView;

}  // namespace ostrel
