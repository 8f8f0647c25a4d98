// The line editor's own settings file, read once as it starts: $INPUTRC, else ~/.inputrc, else
// /etc/inputrc. Opening a named pipe there would wait for a writer for ever, and a device is no
// settings file, so only a regular file is read.
#pragma once

namespace tessaline::console {

/// Call before the line editor starts. When the file it would read is there and is not a regular
/// file, one warning says so and the editor reads no settings file at all.
void keepSettingsFileRegular();

}  // namespace tessaline::console
