/*
 * Checks a pointer picture against inclusive limits: 256 points passes, and the hot spot may lie
 * on the far edge.
 */
#include "Ostrel/Messages/PointerShape.hpp"

namespace ostrel {

bool PointerShape::isValid() const {
    return width >= 1 && width <= maxPoints && height >= 1 && height <= maxPoints && hotX >= 0 && hotX <= width &&
           hotY >= 0 && hotY <= height && !png.empty() && png.size() <= maxBytes;
}

}  // namespace ostrel
