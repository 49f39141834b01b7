#pragma once

#include "Platform/Codec/Bytes.hpp"

namespace ostrel {

using platform::Bytes;
using platform::ByteView;

}  // namespace ostrel
