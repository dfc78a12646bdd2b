#pragma once

// The registrations of the network libraries that are not built yet: HTTP/2,
// SSL and the NP libraries other than NpManager, NpCommon and NpSignaling. Each adds no
// function, so their imports get the services library's offline answers even
// when online.

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Http2 {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Ssl {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Ssl2 {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpAuth {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpMatching2 {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpPartner {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpParty {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpScore {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpTus {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpWebApi {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::Np::NpWebApi2 {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
