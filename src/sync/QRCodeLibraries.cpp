/*
 * Expands the header's function lists a second time to look up the members they declared, so table
 * and lookups cannot drift apart.
 */
#include "sync/QRCodeLibraries.h"

namespace kol {

const QREncodeFunctions* qrencodeLibrary()
{
    return openOnce<QREncodeFunctions>("libqrencode.so.4", [](LoadedLibrary& library, QREncodeFunctions& table) {
        KOL_QRENCODE_FUNCTIONS(KOL_LIBRARY_FIND)
    });
}

const ZBarFunctions* zbarLibrary()
{
    return openOnce<ZBarFunctions>("libzbar.so.0", [](LoadedLibrary& library, ZBarFunctions& table) {
        KOL_ZBAR_FUNCTIONS(KOL_LIBRARY_FIND)
    });
}

} // namespace kol
