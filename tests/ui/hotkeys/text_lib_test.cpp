// The word table window: filling from the settings, the rows kept on close, and the save.

#include "core/config/user_config.h"
#include "ui/text_lib/text_lib.h"
#include "ui/windows/handoff.h"

#include <QComboBox>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace tolvi {
namespace {

class WordTableWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlobalUserConfig.Set(UserConfig{});
        GlobalTextLib().UI();
        handoff::SaveUserConfig.Set([this] {
            ++saves;
            saved = GlobalUserConfig.Read([](const UserConfig& c) { return c.Filter; });
        });
    }
    void TearDown() override
    {
        handoff::SaveUserConfig.Set({});
        GlobalTextLib().Window->hide();
    }
    QTableWidget* Table() { return GlobalTextLib().TableWidget; }
    QString Scope(int row) { return qobject_cast<QComboBox*>(Table()->cellWidget(row, 2))->currentText(); }

    int saves = 0;
    WordTable saved;
};

TEST_F(WordTableWindow, OpensTheStoredRowsAndKeepsTheUsableOnesOnClose)
{
    GlobalUserConfig.Update([](UserConfig& c) {
        c.Filter = {
            {"猫", "cat", "译文"},
            {"two", "cells"},                 // opens as 原文, saved with three cells
            {"", "no word", "原文"},          // opens empty, gone at the close
            {"blocked", "", "原文"},          // an empty replacement blocks the word: kept
            {"fixed", "", "固定翻译"},        // a fixed translation needs one: dropped
            {"one cell"},                     // too short: an empty row
            {"long", "row", "译文", "extra"}, // cells beyond the third are ignored
        };
    });
    ShowTextLib();
    ASSERT_EQ(Table()->rowCount(), 7);
    EXPECT_EQ(Table()->item(1, 0)->text(), QStringLiteral("two"));
    EXPECT_EQ(Scope(1), QStringLiteral("原文"));
    EXPECT_EQ(Scope(0), QStringLiteral("译文"));
    EXPECT_EQ(Table()->item(2, 0), nullptr);
    EXPECT_EQ(Table()->cellWidget(5, 2), nullptr);
    EXPECT_EQ(Table()->item(0, 0)->textAlignment(), Qt::AlignCenter);

    GlobalTextLib().Window->close();
    const WordTable expected = {
        {"猫", "cat", "译文"},
        {"two", "cells", "原文"},
        {"blocked", "", "原文"},
        {"long", "row", "译文"},
    };
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(saved, expected);

    // Closing again without a change still saves and uploads.
    ShowTextLib();
    GlobalTextLib().Window->close();
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(saved, expected);
}

TEST_F(WordTableWindow, AddsAndDeletesRows)
{
    ShowTextLib();
    DeleteFilter(); // no current row: nothing
    AddFilter();
    AddFilter();
    ASSERT_EQ(Table()->rowCount(), 2);
    EXPECT_EQ(Scope(1), QStringLiteral("原文"));
    Table()->item(0, 0)->setText(QStringLiteral("a"));
    Table()->item(1, 0)->setText(QStringLiteral("b"));
    Table()->item(1, 1)->setText(QStringLiteral("B"));
    qobject_cast<QComboBox*>(Table()->cellWidget(1, 2))->setCurrentText(QStringLiteral("固定翻译"));
    Table()->setCurrentCell(0, 1);
    DeleteFilter();
    ASSERT_EQ(Table()->rowCount(), 1);
    GlobalTextLib().Window->close();
    EXPECT_EQ(saved, (WordTable{{"b", "B", "固定翻译"}}));
}

} // namespace
} // namespace tolvi
