#pragma once

// The registrations of the network libraries that are not built yet: HTTP/2
// and the NP web API 2 library. Each adds no
// function, so their imports get the services library's offline answers even
// when online.

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Http2 {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpWebApi2 {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
