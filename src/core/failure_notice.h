#pragma once

// Failures the program survives but the user must hear of: a save that did not reach the disk, a
// file that could not be read and what was kept in its place, a store that cannot be used. Any
// layer raises one, from any thread; the windows show it (see ui/message/failure_notice_box.h).
//
//   if (Error err = WriteFileAtomic(path, text)) {
//       RaiseFailureNotice({"save:" + path, "保存设置失败", "..." + err.Text()});
//   } else {
//       ClearFailureNotice("save:" + path);
//   }
//
// A notice is shown once while its kind keeps failing: a save that fails at every change says so
// once, and again only after a success of the same kind has cleared it. Notices of different kinds
// may share a cause (a disk that takes no writes fails every save on it): one that names the
// cause of a standing notice gets no box of its own, so one cause is told in one box. That box
// must still tell what each of them loses: unless it says so already, it shows again with the
// later notice's text added below its own.

#include <functional>
#include <string>
#include <vector>

namespace tolvi {

struct FailureNotice {
    // What failed, e.g. "save:./config/config.yaml"; notices of one key are one notice.
    std::string key;
    std::string title;
    std::string text;
    // What failed underneath, when other notices can share it (see FolderWriteCause in
    // run_folder.h); empty for a failure of its own.
    std::string cause = {};
    // The text tells what every failure of its cause loses (nothing can be saved on that disk, and
    // this run's changes end with it): later notices of the cause add nothing to it.
    bool tellsAllOfCause = false;
    // Set on what UpdateFailureNotice delivers: only a box of the key still open takes the text.
    bool update = false;
};

// Raises `notice`; false (and nothing shown) while a notice of the same key stands, or one of the
// same non-empty cause that tells this one's text already. A notice of a standing cause that is not
// told yet is added to that notice, which is delivered again (not as an update) with both texts;
// a later notice of the same key replaces what it added. Notices raised before a sink is set wait
// for it, in order.
bool RaiseFailureNotice(FailureNotice notice);

// A standing notice of `key` now says `text` (a count that grew), followed by what notices of its
// cause added, under `title` when one is given (a text that tells the failure is over needs a title
// that does not say it fails); a box still open shows it, a closed one stays closed. False when no
// notice of `key` stands.
bool UpdateFailureNotice(const std::string& key, std::string text, std::string title = {});

// The operation of `key` has succeeded: its next failure is told again. What it added to the
// notice of its cause is taken out of that notice's text.
void ClearFailureNotice(const std::string& key);

// True while a notice of `key` stands.
bool FailureNoticeRaised(const std::string& key);

// Every notice raised and not cleared, oldest first.
std::vector<FailureNotice> RaisedFailureNotices();

// Where new notices go; called on the raising thread, outside any lock. Setting it delivers the
// notices that waited for it. An empty sink lets notices wait again.
void SetFailureNoticeSink(std::function<void(const FailureNotice&)> sink);

// Forgets every notice and the sink (tests).
void ResetFailureNotices();

} // namespace tolvi
