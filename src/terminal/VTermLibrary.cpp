/*
 * Expands one macro list into the libvterm symbol lookups and hands that filler to openOnce.
 */
#include "terminal/VTermLibrary.h"

namespace kol {

void findVTermFunctions(LoadedLibrary& library, VTermFunctions& table)
{
    KOL_VTERM_FUNCTIONS(KOL_LIBRARY_FIND)
}

const VTermFunctions* vtermLibrary(QString* failure)
{
    return openOnce<VTermFunctions>(vtermLibraryName, &findVTermFunctions, failure);
}

} // namespace kol
