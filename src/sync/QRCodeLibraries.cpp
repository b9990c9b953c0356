#include "sync/QRCodeLibraries.h"

#include "platform/LoadedLibrary.h"

namespace kol {

const QREncodeFunctions* qrencodeLibrary()
{
    return openOnce<QREncodeFunctions>("libqrencode.so.4", [](LoadedLibrary& library, QREncodeFunctions& f) {
#define KOL_QRENCODE_FIND(name) library.find(f.name, #name);
        KOL_QRENCODE_FUNCTIONS(KOL_QRENCODE_FIND)
#undef KOL_QRENCODE_FIND
    });
}

const ZBarFunctions* zbarLibrary()
{
    return openOnce<ZBarFunctions>("libzbar.so.0", [](LoadedLibrary& library, ZBarFunctions& f) {
#define KOL_ZBAR_FIND(name) library.find(f.name, #name);
        KOL_ZBAR_FUNCTIONS(KOL_ZBAR_FIND)
#undef KOL_ZBAR_FIND
    });
}

} // namespace kol
