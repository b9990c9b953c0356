#pragma once
// Helpers shared by the sources of the session gate (validation, neutralising, paths); not for
// other callers.

#include "model/SessionType.h"

#include <QCoreApplication>
#include <algorithm>
#include <initializer_list>

namespace kol::SessionSafety::detail {

inline QString tr(const char* text) { return QCoreApplication::translate("SessionSafety", text); }

inline bool isOneOf(SessionType type, std::initializer_list<SessionType> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace kol::SessionSafety::detail
