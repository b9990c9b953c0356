// The network module's entries: one C function per part, named as the part's entry, giving the
// part's interface to the program that opened the module.
#include "network/NetworkParts.h"

#define KOL_MODULE_ENTRY extern "C" __attribute__((visibility("default"))) const void*

KOL_MODULE_ENTRY kol_relay_transport() { return &kol::NetworkParts::relayTransport(); }
KOL_MODULE_ENTRY kol_service_session() { return &kol::NetworkParts::serviceSession(); }
KOL_MODULE_ENTRY kol_file_download() { return &kol::NetworkParts::fileDownload(); }
KOL_MODULE_ENTRY kol_s3_transport() { return &kol::NetworkParts::s3Transport(); }
KOL_MODULE_ENTRY kol_network_reachability() { return &kol::NetworkParts::reachability(); }
