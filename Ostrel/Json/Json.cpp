#include "Ostrel/Json/Json.hpp"

namespace ostrel::Json {

std::optional<Value> parse(std::string_view text) {
    auto value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Value> parse(ByteView bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string dump(const Value& value) {
    // Strings reach the records validated; replacing keeps a stray byte from
    // turning into an exception on the wire path.
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace ostrel::Json
