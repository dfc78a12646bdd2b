#pragma once

// The audio traces (QM_AUDIO_TRACE beginning with '1'): at most 400 lines in
// all, shared by the job manager and the audio output.

namespace Runtime::Audio {

/// True when the trace is on and a line may still be printed; counts it.
bool TakeTraceLine();

} // namespace Runtime::Audio
