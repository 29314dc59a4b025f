// Replacing a file's content so that no reader and no crash ever sees it
// cut: a temporary file beside it is written, flushed to disk and renamed
// over it, and the folder is flushed so the rename lasts too.
#pragma once

#include <string>

namespace zelk {

// Replaces (or creates) path with data. A link stays a link: the file it
// names is replaced. An existing file keeps its mode; a new one gets 0644.
// False with the reason in failure when it fails; the file is then as it was.
bool replaceFileAtomically(const std::string& path, const std::string& data, std::string& failure);
// Removes the temporary files that replaces of path left behind when the
// process died before their rename; how many it removed. Call only while no
// replace of that file can run.
int removeStaleTemporaries(const std::string& path);

}  // namespace zelk
