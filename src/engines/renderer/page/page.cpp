/*
 * Reads the page from the Qt resources once and hands out shared pointers to the same text.
 */
#include "engines/renderer/page/page.h"

#include <QFile>

#include <mutex>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void InitPageResource()
{
    Q_INIT_RESOURCE(page);
}

namespace tolvi::rdrv2::page {

std::shared_ptr<const std::string> TypesettingPage()
{
    static std::once_flag once;
    static std::shared_ptr<const std::string> bytes;
    std::call_once(once, [] {
        InitPageResource();
        QFile file(QStringLiteral(":/rdrv2/typesetting_page.html"));
        std::string text;
        // If the resource does not open, the text stays empty and the returned pointer is still
        // not null.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray all = file.readAll();
            text.assign(all.constData(), static_cast<size_t>(all.size()));
        }
        bytes = std::make_shared<const std::string>(std::move(text));
    });
    return bytes;
}

} // namespace tolvi::rdrv2::page
