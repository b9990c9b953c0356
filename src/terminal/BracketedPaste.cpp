/*
 * Frames pasted text so that the text itself cannot close the frame.
 */
#include "terminal/BracketedPaste.h"

namespace kol::BracketedPaste {

std::string withoutEndMarkers(std::string_view bytes)
{
    std::string out(bytes);
    // The search restarts at the front: cutting the inner marker from "\x1b[2\x1b[201~01~" joins
    // the outer halves into another one.
    for (size_t at = out.find(end); at != std::string::npos; at = out.find(end))
        out.erase(at, end.size());
    return out;
}

std::string framed(std::string_view bytes, bool bracketed)
{
    if (!bracketed)
        return std::string(bytes);
    return std::string(start) + withoutEndMarkers(bytes) + std::string(end);
}

} // namespace kol::BracketedPaste
