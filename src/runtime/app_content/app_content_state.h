#pragma once

namespace Runtime::AppContent {

/// Returns the library to its state at program start (tests only).
void ResetForTest();

} // namespace Runtime::AppContent
