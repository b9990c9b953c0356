#pragma once
// The root address of the maker's online service (relay of sync and teams, update feed, install
// counter). It is fixed when the application is built (the CMake cache variable
// KOL_SERVICE_BASE_URL); a build without one has no service, and every feature that needs it says
// it is not configured and sends nothing.

#include "platform/ExtraCertificates.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace kol::ServiceConfig {

// The configured base URL, absent when the build set none or set text that is not an absolute URL.
// Its scheme is not checked here: each client refuses anything but https when it builds a request.
std::optional<QUrl> configuredAPIBaseURL();

// The base URL a build setting names: absent for empty text or text that is not an absolute URL
// with a host.
std::optional<QUrl> parseBaseURL(const QString& text);

// What a feature that needs the service says when the build names none: nothing to update, the
// address is given when building (the README tells how).
QString noServiceText();

// The raw 32-byte Ed25519 public key that signs the update feed, built in as 44 base64 characters
// (the CMake cache variable KOL_UPDATE_FEED_KEY); absent when the build set none or text that is
// not exactly such a key, and then no feed is ever believed.
std::optional<QByteArray> feedPublicKey();
std::optional<QByteArray> parseFeedKey(const QString& text);

// The private authority a self-hosted service's certificate is signed by: the PEM file the
// environment variable KOL_SERVICE_CA names, read at each call. The service's own connections (the
// relay transport and the update session, downloads included) trust it beside the system's
// authorities; nothing else does, and it is never added to the system's store. Empty when unset
// or unreadable.
ExtraCertificates serviceAuthority();

// The web page where releases can be downloaded by hand (KOL_DOWNLOAD_PAGE_URL); absent when unset.
std::optional<QUrl> downloadPageURL();

// The base with `path` ("api/v1/sync") appended as path components; a trailing slash of the base
// is tolerated.
QUrl appending(const QUrl& base, const QString& path);

// The host name of the maker's web site (KOL_SITE_HOST), empty when the build set none.
QString siteHost();
// The help article about sync (KOL_SYNC_HELP_URL_EN when the first of `localizations` begins with
// "en", else KOL_SYNC_HELP_URL_FR); absent when that setting is empty or not an absolute web address.
std::optional<QUrl> syncHelpURL(const QStringList& localizations);
// The article for given build settings (what syncHelpURL reads).
std::optional<QUrl> helpURL(const QString& french, const QString& english, const QStringList& localizations);

} // namespace kol::ServiceConfig
