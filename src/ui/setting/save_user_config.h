#pragma once

// Saving the user's settings: the local copy ./config/<user>.json, then the upload to the
// account service, so that the settings (engine keys included) follow the account.
//
//   StartSaveUserConfig();   // the settings window's close, the workbench's close, the word table
//
// Each request takes one snapshot of the settings, the user, the token and the address when it is
// made (under the records' locks), so a logout or a new login right after a close, or during the
// upload, never mixes two users' data. At most one save runs at a time. A request made while one
// runs is not dropped: the running save goes round once more with the newest request, so the
// last change of a session always reaches the file and the service. When the upload succeeds
// after a failed local write, the outdated local copy is removed, so the next login reads the
// service's copy instead of bringing the old values back. A failed local write is told once the
// upload has ended (TellFailedUserConfigSave), with what becomes of the change: read from the
// service at the next login, or lost at the end of the run when the old copy stays.

#include "core/config/user_config.h"
#include "core/result.h"

#include <functional>
#include <string>

namespace tolvi {

// One upload try: the settings JSON to the address with the user token. The default is the
// account client's TolviSaveUserConfig with the type "PC".
using UserConfigUploader =
    std::function<Error(const std::string& url, const std::string& token, const std::string& json)>;
// Replaces the uploader (tests); empty restores the default.
void SetUserConfigUploader(UserConfigUploader uploader);

// True when the record was ever filled: the Tencent and Baidu colours are both set.
bool IsUserConfigLoaded(const UserConfig& config);

// The save itself, on the calling thread; returns when this save (and the rounds it took over)
// ended, or at once when another thread's save will take this request over.
void SaveUserConfig();
// The same as a background task; the snapshot is taken here, before the task starts.
void StartSaveUserConfig();
// True while no save runs or waits (tests wait for the saves a window started).
bool IsSaveUserConfigIdle();

} // namespace tolvi
