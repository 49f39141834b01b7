#include "Platform/Desktop/Gnome/GnomeIdleInhibitor.hpp"

#include "Platform/Desktop/Gnome/GnomeBus.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace platform::gnome_idle {

namespace {

constexpr const char* manager = "org.gnome.SessionManager";
constexpr const char* managerPath = "/org/gnome/SessionManager";
constexpr std::uint32_t idleFlag = 8;

// The reply lands on the bus thread, maybe after the hold went.
struct Cookie {
    std::mutex lock;  // guards the fields below
    std::optional<std::uint32_t> value;
    bool released = false;
    // A hold let go before the answer came keeps its bus here until then,
    // so that the inhibitor it gets is let go at once.
    std::shared_ptr<GnomeBus> waitingBus;
};

// The bus is kept until the answer is in, then let go on its own thread.
void uninhibit(const std::shared_ptr<GnomeBus>& bus, std::uint32_t cookie) {
    bus->call({manager, managerPath, manager, "Uninhibit", Variant::take(g_variant_new("(u)", cookie))},
              [bus](Variant, const std::string&) {});
}

class Hold final : public IdleHold {
public:
    Hold(std::shared_ptr<GnomeBus> bus, std::shared_ptr<Cookie> cookie) : bus_(std::move(bus)), cookie_(std::move(cookie)) {}
    ~Hold() override {
        std::lock_guard guard(cookie_->lock);
        cookie_->released = true;
        if (cookie_->value) uninhibit(bus_, *cookie_->value);
        else cookie_->waitingBus = bus_;
    }

private:
    std::shared_ptr<GnomeBus> bus_;
    std::shared_ptr<Cookie> cookie_;
};

}  // namespace

std::unique_ptr<IdleHold> take(const std::string& reason, std::function<void(std::string_view)> log) {
    std::string error;
    auto bus = GnomeBus::connect(error);
    if (!bus) {
        if (log) log("awake: the GNOME session manager cannot be reached (" + error + ")");
        return nullptr;
    }
    auto cookie = std::make_shared<Cookie>();
    bus->call({manager, managerPath, manager, "Inhibit",
               Variant::take(g_variant_new("(susu)", "Tessary Host", 0u, reason.c_str(), idleFlag))},
              [cookie, log = std::move(log)](Variant reply, const std::string& why) {
                  std::shared_ptr<GnomeBus> waiting;
                  std::lock_guard guard(cookie->lock);
                  waiting = std::move(cookie->waitingBus);
                  if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) {
                      if (log) log("awake: the GNOME session manager gave no idle inhibitor (" + why + ")");
                      return;
                  }
                  std::uint32_t value = 0;
                  g_variant_get(reply.get(), "(u)", &value);
                  if (!cookie->released) cookie->value = value;
                  else if (waiting) uninhibit(waiting, value);
              });
    return std::make_unique<Hold>(std::move(bus), std::move(cookie));
}

}  // namespace platform::gnome_idle
