#pragma once

// The version and build of this qm-runner, for --version. The definition is
// written at build time (cmake/QmBuildInfo.cmake) into qm-runner alone.

namespace Startup {

/// "qm-runner VERSION (commit HASH; TYPE build, COMPILER)", ending in a line feed.
const char* VersionLine();

} // namespace Startup
