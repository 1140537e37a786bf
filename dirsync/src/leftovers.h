// Temporary copies that an interrupted run (a crash, a kill) left in a target
// folder, and which of the target's entries are therefore ours to remove.
#pragma once

#include <string>
#include <vector>

#include "platform/file_tree.h"

namespace dirsync {

// Names in target that a copy left behind: regular files named as
// platform::copyToTemporary names its copies, whether or not the file they
// were copied from is still in source. An entry that source itself holds is
// never one: a user's file of that form is backed up, not removed.
std::vector<std::string> leftoverTemporaries(const std::vector<platform::FolderEntry>& source,
                                             const std::vector<platform::FolderEntry>& target);

// Folders of target whose name source does not hold as a folder: backups of
// folders deleted since, or become a file or a link, which the walk no longer
// enters.
std::vector<std::string> foldersWithoutSource(const std::vector<platform::FolderEntry>& source,
                                              const std::vector<platform::FolderEntry>& target);

// Removes from the target folder the temporary copies of an earlier run that
// was killed; a folder that cannot be listed or cleared now is left to the
// next run. The target's folders whose source folder is gone are cleared too,
// all the way down, following no link: no walk enters them any more. The
// walk calls it before it enters the folder's subfolders, so no copy of its
// pass is under way there.
// source: the source folder's entries; inTarget: the target's, when they
// were listed already, else null.
void removeLeftovers(const std::vector<platform::FolderEntry>& source,
                     const platform::Folder& target,
                     const std::vector<platform::FolderEntry>* inTarget);

}  // namespace dirsync
