/*
 * Lets an address through to the desktop's opener only if it parses strictly as http or https with
 * a host. A refused address reaches the log through RedactUrl.
 */
#include "ui/browser/open_url.h"

#include "core/logger/logger.h"
#include "core/redact.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace tolvi {

bool IsWebUrl(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

bool OpenWebUrl(const std::string& url)
{
    if (!IsWebUrl(url)) {
        LogError("不是网页地址, 不会打开: " + RedactUrl(url));
        return false;
    }
    // Parsed in the same strict mode as the check, so both judge the same URL.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

} // namespace tolvi
