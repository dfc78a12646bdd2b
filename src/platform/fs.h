#pragma once

#include <string>

namespace Platform {

/// Removes a file, a link or a whole folder tree. Links are removed, never
/// followed, so nothing outside the tree is touched. A missing path counts as
/// removed. Folders without write permission are made writable first. The walk
/// goes on past failures; false when anything was left.
bool RemoveTree(const std::string& path);

} // namespace Platform
