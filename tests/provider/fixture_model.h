#pragma once

// The tests' own model in an asset folder of the on-disk layout: every pass
// module of the 4.0.2 model (both back ends) compiled from the fixture's
// GLSL pass by glslangValidator, the model_11 pass assembled in the exact
// shape its row guard accepts, the colour variants, and an initializer and
// weights of the sizes the model takes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ProviderTest {

inline constexpr uint64_t kFixtureInitializerBytes = 3000;

/// Writes root/general/<sizeClass>/<preset>/... and root/colors/<sizeClass>/<preset>/...;
/// an empty text on success, else what failed.
std::string WriteFixtureModel(const std::filesystem::path& root, const std::string& sizeClass,
                              const std::string& preset, uint64_t weightBytes = 1024);

/// The 4.1.1 model under root/fsr411: 27 passes and the exposure pass, the
/// pre pass in the shape its quad guard accepts, no weights file.
std::string WriteFixtureModel411(const std::filesystem::path& root, const std::string& sizeClass,
                                 const std::string& preset);

} // namespace ProviderTest
