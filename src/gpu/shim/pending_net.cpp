// Neutral registrations of the network libraries that are not built yet.
// Each is replaced by its library's own RegisterLib when that library lands.

#include "gpu/shim/pending_net.h"

// Http2 over the Http library, with the web API 2 library.
void Libraries::Http2::RegisterLib(Core::Loader::SymbolsResolver*) {}
// The NP web API 2 library, beside Http2.
void Libraries::Np::NpWebApi2::RegisterLib(Core::Loader::SymbolsResolver*) {}
