#pragma once

// The page list's context menu and its selection tools: run a mode of the batch on the chosen
// pages, export their translated images, show a page in the file manager, take pages off the
// list; the multi-selection button, "全选" and the trash button.
//
//   ImageListWidgetMenuAction("删除");   // GUI thread
//
// The chosen pages are the selected rows in multi-selection mode, else the current row.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tolvi::manga {

// The rows of the chosen pages, in list order.
std::vector<int> ChosenRows();
QStringList ChosenPages();

// Builds the menu and opens it at the cursor (GUI thread); the page views call it too.
void ImageListWidgetMenu(const QPoint& position);
// Runs one action of the menu on the chosen pages (GUI thread).
void ImageListWidgetMenuAction(const QString& action);
// Takes the chosen pages off the list, highest row first; files stay as they are (GUI thread).
void ClearSelectedImageListWidget();
// Exports the chosen pages' rendered images into a chosen folder (GUI thread; the work runs in the
// background).
void OutPutImageToFile();
// Switches between single and multi-selection (GUI thread).
void ClickMultipleChoiceButton();
// "全选": checked selects every row, unchecked clears the selection (GUI thread).
void ClickSelectAllButton(bool checked);

// Shows `path` selected in the desktop's file manager (the session bus's
// org.freedesktop.FileManager1), else opens its folder: the default of RevealInFileManager, which
// tests replace.
void ShowInFileManager(const QString& path);
extern std::function<void(const QString& path)> RevealInFileManager;

// Connects the menu and the selection tools to the window (once).
void InitPageListMenu();

} // namespace tolvi::manga
