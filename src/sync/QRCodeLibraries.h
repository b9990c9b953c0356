#pragma once
// libqrencode and zbar, opened at their first use (LoadedLibrary.h) rather than with the program:
// a sync key's QR code is made or read rarely, and zbar brings a dozen libraries (video capture,
// image codecs, systemd's) that every start would otherwise map. Null when one cannot be opened.

#include "platform/LoadedLibrary.h"

#include <qrencode.h>
#include <zbar.h>

namespace kol {

#define KOL_QRENCODE_FUNCTIONS(X) X(QRcode_encodeData) X(QRcode_free) X(QRcode_APIVersionString)

struct QREncodeFunctions {
    KOL_QRENCODE_FUNCTIONS(KOL_LIBRARY_SLOT)
};

const QREncodeFunctions* qrencodeLibrary();

#define KOL_ZBAR_FUNCTIONS(X)                                                                                     \
    X(zbar_version) X(zbar_image_scanner_create) X(zbar_image_scanner_destroy) X(zbar_image_scanner_set_config)   \
    X(zbar_image_create) X(zbar_image_destroy) X(zbar_image_set_format) X(zbar_image_set_size)                    \
    X(zbar_image_set_data) X(zbar_scan_image) X(zbar_image_first_symbol) X(zbar_symbol_next)                      \
    X(zbar_symbol_get_type) X(zbar_symbol_get_data) X(zbar_symbol_get_data_length)

struct ZBarFunctions {
#define KOL_ZBAR_SLOT(name) decltype(&::zbar::name) name = nullptr;
    KOL_ZBAR_FUNCTIONS(KOL_ZBAR_SLOT)
#undef KOL_ZBAR_SLOT
};

const ZBarFunctions* zbarLibrary();

} // namespace kol
