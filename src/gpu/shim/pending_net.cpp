// Neutral registrations of the network libraries that are not built yet.

#include "gpu/shim/pending_net.h"

void Libraries::Http2::RegisterLib(Core::Loader::SymbolsResolver*) {}
void Libraries::Np::NpMatching2::RegisterLib(Core::Loader::SymbolsResolver*) {}
void Libraries::Np::NpScore::RegisterLib(Core::Loader::SymbolsResolver*) {}
void Libraries::Np::NpWebApi::RegisterLib(Core::Loader::SymbolsResolver*) {}
void Libraries::Np::NpWebApi2::RegisterLib(Core::Loader::SymbolsResolver*) {}
