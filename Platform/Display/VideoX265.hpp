#pragma once

// The x265 settings of the compression session, for the session itself and
// for measurements that drive x265 directly with the same settings.

#include "Platform/Display/Video.hpp"

#include <x265.h>

#include <memory>

namespace platform {

struct ParamDeleter {
    void operator()(x265_param* param) const { x265_param_free(param); }
};
struct EncoderDeleter {
    void operator()(x265_encoder* encoder) const { x265_encoder_close(encoder); }
};
using ParamPtr = std::unique_ptr<x265_param, ParamDeleter>;
using EncoderPtr = std::unique_ptr<x265_encoder, EncoderDeleter>;

// Real-time settings: no reordering, no lookahead, keyframes only when
// forced, parameter sets with every keyframe, 4-byte lengths before NAL
// units, quantisers chosen per picture by the caller. Null when x265 refuses
// them.
ParamPtr realTimeParameters(int width, int height);

}  // namespace platform
