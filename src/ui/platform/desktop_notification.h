#pragma once

// A notification of the desktop (org.freedesktop.Notifications on the session bus), for what the
// user must learn when no window of the program can show: it needs neither Qt's application nor
// its platform, so it still works while Qt fails to start.
//
//   std::string why;
//   if (!SendDesktopNotification("无法在此桌面运行", text, &why)) { LogWarning(why); }

#include <string>

namespace tolvi {

// Sends a notification with `summary` and `body`, marked critical so that the desktop keeps it
// until the user closes it, and waits for the notification server's answer. False with `error`
// said when there is no session bus or no server took it.
bool SendDesktopNotification(const std::string& summary, const std::string& body,
                             std::string* error = nullptr);

} // namespace tolvi
