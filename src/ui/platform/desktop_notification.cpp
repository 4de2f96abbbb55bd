/*
 * Sends one notification over GDBus and blocks until the server has answered or the call has
 * failed. Both failure paths turn the GError into text through Take, and the caller's `error` is
 * written just then, so it keeps its old content on success.
 */
#include "ui/platform/desktop_notification.h"

#include <gio/gio.h>

namespace tolvi {

namespace {

constexpr const char* kAppName = "TolviTranslator";
// The urgency hint's "critical": the desktop shows the notification until the user closes it.
constexpr guchar kCritical = 2;

// Takes ownership of `error` and frees it, so the caller must not use its pointer again. Null
// gives "no answer".
std::string Take(GError* error)
{
    std::string text = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return text;
}

} // namespace

bool SendDesktopNotification(const std::string& summary, const std::string& body, std::string* error)
{
    // GDBus's own connection and worker thread: nothing of Qt's is needed or touched.
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (bus == nullptr) {
        const std::string why = "no session bus: " + Take(failure);
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCritical));
    // The call consumes the arguments and both builders. An answer that is not a single unsigned
    // number counts as a failure, through the expected type "(u)".
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "Notify",
                                    g_variant_new("(susssasa{sv}i)", kAppName, 0U, "", summary.c_str(),
                                                  body.c_str(), &actions, &hints, -1),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
    // Released before the reply is examined, so both outcomes drop the reference.
    g_object_unref(bus);
    if (reply == nullptr) {
        const std::string why = "the notification server did not take it: " + Take(failure);
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace tolvi
