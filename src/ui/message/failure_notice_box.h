#pragma once

// Shows the failure notices of every layer (core/failure_notice.h): one non-modal box per
// notice key, so two failures at start-up are two boxes and neither replaces the other; like
// every box, a new one opens where it covers no open box (message.h). A notice of a key whose box
// is still open replaces that box's text, where the box stands.

class QMessageBox;

namespace tolvi {

// Sets the notice sink; notices raised before it (while the settings were read) show now. GUI
// thread, after InitMessageBoxes.
void InstallFailureNoticeBoxes();

// The open box of `key`, or null (tests).
QMessageBox* FailureNoticeBox(const char* key);

} // namespace tolvi
