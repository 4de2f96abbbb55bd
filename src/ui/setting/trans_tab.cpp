// The translation-source page area: the page button 翻译源设定 and its three sub-pages. The
// engine rows, their status chips, dialog openers and filling belong to the translation-source
// page; this file gives them their places.

#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/static/images.h"

#include <QPushButton>
#include <QTabWidget>

namespace tolvi {

void TransTab()
{
    Setting& s = GlobalSetting();
    s.TransTabButton = CreatePageButton(QStringLiteral("  翻译源设定 "), QStringLiteral("translate"), 3,
                                        ClickTransTabButton);
    s.TransTab = CreatePageArea(s.Window);
    const auto addPage = [&](const QString& text, const QString& icon) {
        auto* page = new QWidget;
        CreateHorizontalLine(page);
        CreateFuzzyBackground(page);
        s.TransTab->addTab(page, Icon(icon), text);
        return page;
    };
    s.NormalTransTab = addPage(QStringLiteral("常规翻译"), QStringLiteral("private_trans"));
    s.OnlineAITransTab = addPage(QStringLiteral("在线AI翻译"), QStringLiteral("private_trans"));
    s.OfflineAITransTab = addPage(QStringLiteral("本地AI翻译"), QStringLiteral("model"));
}

void SetTransTabConfig()
{
    // The engine rows fill themselves here once the translation-source page builds them.
}

} // namespace tolvi
