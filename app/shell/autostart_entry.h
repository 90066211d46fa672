// The user's log-on entry, which the tool bar's auto-start menu item writes
// and removes: $XDG_CONFIG_HOME/autostart/zorcam-autorun.desktop
// ($HOME/.config/autostart when XDG_CONFIG_HOME is unset or not absolute).
// Desktop sessions read that folder whatever the program's install prefix.
// The entry has the name of the system-wide entry the package installs, so
// the user's takes that one's place: the program never starts twice at
// log-on, and turning auto-start off leaves the system-wide entry, whose
// start ends at once (AutoRun 0, see startup.h).
#pragma once

#include <string>

namespace shell {

inline constexpr char kAutoStartEntryName[] = "zorcam-autorun.desktop";

// The entry's path; empty when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::string UserAutoStartPath();

// The Exec line's value that runs `program` with the word "autorun": the
// path as it is when it holds only plain characters, otherwise quoted and
// escaped as desktop entries require. Empty for a path a desktop entry
// cannot hold (empty, relative, or with a line break or control character).
std::string AutoStartExec(const std::string& program);

// Writes the entry for `program` (replacing the file in one step, creating
// the folder). False with the reason when it cannot be written.
bool WriteUserAutoStart(const std::string& program, std::string* error);
// Removes the entry; an entry that does not exist is success. False with the
// reason otherwise.
bool RemoveUserAutoStart(std::string* error);

}  // namespace shell
