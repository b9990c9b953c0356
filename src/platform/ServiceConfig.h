#pragma once
// The root address of the maker's online service (relay of sync and teams, update feed, install
// counter). It is fixed when the application is built (the CMake cache variable
// KOL_SERVICE_BASE_URL); a build without one has no service, and every feature that needs it says
// it is not configured and sends nothing.

#include <QUrl>
#include <optional>

namespace kol::ServiceConfig {

// The configured base URL, absent when the build set none or set text that is not an absolute URL.
// Its scheme is not checked here: each client refuses anything but https when it builds a request.
std::optional<QUrl> configuredAPIBaseURL();

// The base URL a build setting names: absent for empty text or text that is not an absolute URL
// with a host.
std::optional<QUrl> parseBaseURL(const QString& text);

// The base with `path` ("api/v1/sync") appended as path components; a trailing slash of the base
// is tolerated.
QUrl appending(const QUrl& base, const QString& path);

} // namespace kol::ServiceConfig
